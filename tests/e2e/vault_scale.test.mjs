// A Vault of a few thousand items in the real window: the grid opens with the newest
// cards, keeps only the cards near the view in the page, loads their previews through
// URLs the web view fetches itself, shows later cards (with previews) when scrolled, and
// a search narrows it.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { keepScreenshot } from "./lib/harness.mjs";
import { SEED_PROMPT, startWithVault } from "./lib/vault_seed.mjs";

const COUNT = 3000;
// Far more than a window of 1400×900 shows, far fewer than the list.
const MAX_CARDS_IN_PAGE = 80;

// In the page: the cards in the DOM, in order, with whether each is inside the
// scroller's visible box and what its preview did.
const CARDS_NOW = `
  const grid = document.querySelector("[data-testid=vault-grid]");
  if (!grid) return null;
  const box = grid.parentElement.getBoundingClientRect();
  return [...grid.querySelectorAll("[data-testid=vault-card]")].map((card) => {
    const r = card.getBoundingClientRect();
    const img = card.querySelector("img");
    return {
      prompt: card.querySelector("p.text-sm").textContent.trim(),
      inView: r.bottom > box.top && r.top < box.bottom,
      video: card.textContent.includes("▶ Video"),
      img: img && { src: img.getAttribute("src"), loaded: img.complete && img.naturalWidth > 0 },
    };
  });`;

describe("a vault of thousands", () => {
  let app;
  let driver;
  let prompts; // oldest first

  before(async () => {
    ({ app, prompts } = await startWithVault(COUNT));
    driver = app.driver;
  });
  after(async () => {
    await app?.stop();
  });
  afterEach(async (t) => {
    if (t.passed === false || t.error) await keepScreenshot(driver, `vault_scale ${t.name}`);
  });

  const cards = () => driver.executeScript(CARDS_NOW);
  // Scrolls the grid as far as `fraction` of its height and lets a frame be drawn, as
  // the user's scrolling does (under Xvfb a scroll set from a script waits for one).
  const scrollTo = (fraction) =>
    driver.executeAsyncScript(
      `const [fraction, done] = arguments;
       const s = document.querySelector("[data-testid=vault-grid]").parentElement;
       s.scrollTop = (s.scrollHeight - s.clientHeight) * fraction;
       requestAnimationFrame(() => requestAnimationFrame(() => done()));`,
      fraction,
    );
  const truncated = (prompt) => (prompt.length > 60 ? `${prompt.slice(0, 60)}…` : prompt);
  // The previews of the cards in view have loaded (or, where there is none, are absent).
  async function previewsSettle(what) {
    await driver.wait(
      async () => {
        const now = await cards();
        return now !== null && now.filter((c) => c.inView && c.img).every((c) => c.img.loaded);
      },
      20_000,
      `the previews in view never loaded (${what})`,
    );
  }

  test("opens with the newest cards and their previews, only the cards near the view in the page", async () => {
    await driver.findElement(By.xpath("//nav//button[contains(normalize-space(.), 'Vault')]")).click();
    await driver.wait(async () => ((await cards()) ?? []).length > 0, 30_000, "no cards");
    await previewsSettle("at the top");
    const now = await cards();
    assert.ok(now.length <= MAX_CARDS_IN_PAGE, `${now.length} cards in the page`);
    const newest = prompts.slice(-now.length).reverse().map(truncated);
    assert.deepEqual(
      now.map((c) => c.prompt),
      newest,
    );
    // The newest rows: an image with a thumbnail, a video without one (placeholder),
    // an image whose thumbnail is gone (empty, no broken picture), an image previewed
    // from its own file.
    const [withThumb, video, missing, noThumb] = [now[0], now[1], now[2], now[3]];
    assert.match(withThumb.img.src, /^asset:\/\/localhost\/.*thumbnails%2Fseed-0002999_thumb\.jpg$/);
    assert.equal(video.video, true);
    assert.equal(video.img, null);
    assert.equal(missing.img, null);
    assert.match(noThumb.img.src, /^asset:\/\/localhost\/.*media%2Fpool-\d\.jpg$/);
    assert.ok(now.filter((c) => c.inView).length >= 10, JSON.stringify(now.map((c) => c.inView)));
  });

  test("scrolling shows later cards with their previews, down to the oldest", async () => {
    for (const fraction of [0.5, 1]) {
      await scrollTo(fraction);
      await driver.wait(
        async () => {
          const now = await cards();
          return now.some((c) => c.inView) && now.length <= MAX_CARDS_IN_PAGE && !now.some((c) => c.prompt === truncated(prompts.at(-1)));
        },
        10_000,
        `the grid did not follow the scroll to ${fraction}`,
      );
      await previewsSettle(`scrolled to ${fraction}`);
      const inView = (await cards()).filter((c) => c.inView);
      assert.ok(inView.length >= 5, `${inView.length} cards in view at ${fraction}`);
      assert.ok(inView.every((c) => c.img?.loaded), `a card in view without its preview at ${fraction}`);
      if (fraction === 1) assert.equal(inView.at(-1).prompt, truncated(prompts[0]));
    }
  });

  test("the keyboard moves through the cards past the rendered ones", async () => {
    // From the last rendered card's Delete button onwards, Tab keeps landing on card
    // buttons and the grid follows the focus. A frame passes between keys, as it does
    // between a user's key presses.
    const frame = () => driver.executeAsyncScript("requestAnimationFrame(() => arguments[0]())");
    await scrollTo(0);
    await driver.wait(async () => (await cards())[0]?.prompt === truncated(prompts.at(-1)), 10_000);
    const lastRendered = await driver.executeScript(
      `const all = document.querySelectorAll("[data-testid=vault-card]");
       const last = all[all.length - 1];
       [...last.querySelectorAll("button")].at(-1).focus();
       return last.querySelector("p.text-sm").textContent.trim();`,
    );
    const index = prompts.length - 1 - prompts.map(truncated).lastIndexOf(lastRendered);
    await frame();
    for (let i = 0; i < 5 * 6; i++) {
      await driver.switchTo().activeElement().sendKeys(Key.TAB);
      await frame();
    }
    const focused = await driver.executeScript(
      `const card = document.activeElement.closest("[data-testid=vault-card]");
       if (!card) return null;
       const r = card.getBoundingClientRect();
       const box = card.closest("[data-testid=vault-grid]").parentElement.getBoundingClientRect();
       return { prompt: card.querySelector("p.text-sm").textContent.trim(), inView: r.bottom > box.top && r.top < box.bottom };`,
    );
    assert.ok(focused, "the focus left the grid");
    assert.ok(focused.inView, "the focused card is not in view");
    const focusedIndex = prompts.length - 1 - prompts.map(truncated).lastIndexOf(focused.prompt);
    assert.ok(focusedIndex > index, `the focus went from card ${index} to ${focusedIndex}`);
  });

  test("an item stored while the grid is open shows once the grid next asks for cards, and no card shows twice", async () => {
    await scrollTo(0);
    await driver.wait(async () => (await cards())[0]?.prompt === truncated(prompts.at(-1)), 10_000);
    // Stored behind the page's back, as a video generation finishing in the background is.
    const stored = await driver.executeAsyncScript(
      `const done = arguments[0];
       window.__PIXORRA__
         .invoke("save_to_vault", { request: { prompt: "stored meanwhile", filePath: "/nowhere/new.png", isFavorite: false } })
         .then(() => done("ok"), (error) => done(String(error)));`,
    );
    assert.equal(stored, "ok");
    // Cards further down (where the grid has not been yet) come from pages counted after
    // the item was stored: the grid loads the listing again, in place, and every card is
    // still shown once.
    await scrollTo(0.25);
    await driver.wait(
      async () => {
        const now = await cards();
        return now.some((c) => c.inView) && new Set(now.map((c) => c.prompt)).size === now.length;
      },
      10_000,
      "the grid did not settle after the scroll",
    );
    await scrollTo(0);
    await driver.wait(
      async () => (await cards())[0]?.prompt === "stored meanwhile",
      10_000,
      "the stored item never came to the top of the grid",
    );
    const top = await cards();
    assert.deepEqual(
      top.slice(1, 6).map((c) => c.prompt),
      prompts.slice(-5).reverse().map(truncated),
    );
    prompts.push("stored meanwhile");
  });

  test("a search narrows the grid to its hits, newest first", async () => {
    const search = await driver.findElement(By.css('input[placeholder="Search…"]'));
    await search.sendKeys("zebra");
    const hits = prompts.filter((p) => p.includes("zebra")).reverse().map(truncated);
    assert.equal(hits.length, COUNT / 1000);
    await driver.wait(
      async () => JSON.stringify((await cards())?.map((c) => c.prompt)) === JSON.stringify(hits),
      20_000,
      "the grid never showed only the zebras",
    );
    await previewsSettle("after the search");
    await search.sendKeys(...Array(5).fill(Key.BACK_SPACE));
    await driver.wait(
      async () => (await cards())?.some((c) => c.inView && c.prompt === truncated(SEED_PROMPT(COUNT - 1))),
      20_000,
      "clearing the search did not bring the whole list back",
    );
  });
});

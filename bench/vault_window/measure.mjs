// The Vault in the real window, driven through WebKitWebDriver with the end-to-end
// harness, for one vault size. Prints one line per sample, "sample <measure> <ms>":
//   open      Vault clicked → the first cards on screen
//   previews  Vault clicked again (a second, warmer opening) → the previews of the
//             cards in view loaded
//   search-c, search-zebra
//             end of the 300 ms search debounce → the narrowed grid on screen (the
//             time from the input event, less the 300 ms)
//   jump      the grid scrolled in one step to a part not shown before → every card in
//             view filled (the pages of a long listing are asked for as they scroll in)
//   scroll-longest-frame
//             the longest time between two frames while the grid is scrolled through
//             from top to bottom (scripts, layout and painting: what makes it stutter)
//   idle-longest-frame
//             the same over as many frames with nothing to do (the machine's floor)
//   editor-open
//             Editor clicked → its list of the vault's videos on screen (editor_open.mjs)
// Each round searches "zebra" from the whole list, then "c" from the zebra grid, then
// clears the search before scrolling.
//   node measure.mjs <items> <rounds>
// The client the end-to-end tests install (the build runs npm ci in tests/e2e).
import { By, until } from "../../tests/e2e/node_modules/selenium-webdriver/index.js";
import { SEED_PROMPT, SPECIAL_FROM_NEWEST, startWithVault } from "../../tests/e2e/lib/vault_seed.mjs";
import { timeEditorOpen } from "./editor_open.mjs";

const SEARCH_DELAY_MS = 300;
const SCROLL_STEPS = 60;
const count = Number(process.argv[2]);
const rounds = Number(process.argv[3] ?? 5);
if (!(count > 0) || !(rounds > 0)) {
  console.error("usage: measure.mjs <items> <rounds>");
  process.exit(2);
}

const truncated = (p) => (p.length > 60 ? `${p.slice(0, 60)}…` : p);
const prompts = [];
for (let n = count - 1; n >= 0; n--) prompts.push(SEED_PROMPT(n));
const newestWith = (text) => truncated(prompts.find((p) => p.includes(text)));

// In the page: clicks a view's button in the side bar or types a search, then answers the
// ms until the grid's first card reads `first` (and, with `previews`, the previews in view
// have loaded).
const ACTIONS = `
  const act = ([kind, text]) => {
    if (kind === "open") {
      [...document.querySelectorAll("nav button")].find((b) => b.textContent.includes(text)).click();
    } else {
      const field = document.querySelector('input[placeholder="Search…"]');
      field.value = text;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    }
  };`;
const TIME_UNTIL = `${ACTIONS}
  const [action, first, previews, done] = arguments;
  const start = performance.now();
  act(action);
  const check = () => {
    const grid = document.querySelector("[data-testid=vault-grid]");
    const card = grid && grid.querySelector("[data-testid=vault-card]");
    if (card && card.querySelector("p.text-sm").textContent.trim() === first) {
      if (!previews) return done(performance.now() - start);
      const box = grid.parentElement.getBoundingClientRect();
      const pending = [...grid.querySelectorAll("[data-testid=vault-card] img")].filter((img) => {
        const r = img.getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom && !(img.complete && img.naturalWidth > 0);
      });
      if (pending.length === 0) return done(performance.now() - start);
    }
    if (performance.now() - start > 120000) return done(-1);
    setTimeout(check, 2);
  };
  check();`;

// In the page: scrolls the grid top to bottom in `maxSteps` even steps (a view at least),
// one per frame, and answers the longest time between two frames: the longest the page
// could not draw, scripts, layout and painting together. Without `maxSteps` it only
// watches as many idle frames, the machine's own floor.
const LONGEST_FRAME = `
  const [maxSteps, scroll, done] = arguments;
  const scroller = document.querySelector("[data-testid=vault-grid]").parentElement;
  scroller.scrollTop = 0;
  const end = () => scroller.scrollHeight - scroller.clientHeight;
  const step = Math.max(scroller.clientHeight, end() / maxSteps);
  let longest = 0, last = performance.now(), frames = 0;
  const next = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    frames++;
    if (scroll ? scroller.scrollTop >= end() - 1 : frames > maxSteps) return done(longest);
    if (scroll) scroller.scrollTop = Math.min(end(), scroller.scrollTop + step);
    requestAnimationFrame(next);
  };
  requestAnimationFrame(() => { last = performance.now(); requestAnimationFrame(next); });`;

// In the page: scrolls the grid to `fraction` of its height in one step and answers the ms
// until every card in view is filled (none waits for its page).
const JUMP = `
  const [fraction, done] = arguments;
  const scroller = document.querySelector("[data-testid=vault-grid]").parentElement;
  const start = performance.now();
  scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) * fraction;
  const check = () => {
    const box = scroller.getBoundingClientRect();
    const inView = (el) => {
      const r = el.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    };
    const grid = document.querySelector("[data-testid=vault-grid]");
    const filled = [...grid.querySelectorAll("[data-testid=vault-card]")].some(inView);
    const pending = [...grid.querySelectorAll("[data-testid=vault-card-pending]")].some(inView);
    if (filled && !pending) return done(performance.now() - start);
    if (performance.now() - start > 60000) return done(-1);
    setTimeout(check, 2);
  };
  check();`;

// In the page: whether the grid is as tall as the whole list needs.
const FULL_GRID = `
  const [count] = arguments;
  const grid = document.querySelector("[data-testid=vault-grid]");
  if (!grid || !grid.style.gridAutoRows) return false;
  const style = getComputedStyle(grid);
  const pitch = parseFloat(grid.style.gridAutoRows) + parseFloat(style.rowGap);
  const rows = Math.ceil(count / style.gridTemplateColumns.trim().split(/\\s+/).length);
  return Math.abs(grid.parentElement.scrollHeight - rows * pitch) < pitch * 2;`;

const { app } = await startWithVault(count);
const { driver } = app;
const sample = (measure, ms) => {
  if (!(ms >= 0)) throw new Error(`${measure} did not finish`);
  console.log(`sample ${measure} ${ms.toFixed(1)}`);
};
const click = (label) => ["open", label];
const typeSearch = (text) => ["search", text];
const act = (action) => driver.executeScript(`${ACTIONS} act(arguments[0]);`, action);

try {
  await driver.manage().setTimeouts({ script: 300_000 });
  const newest = truncated(prompts[0]);
  // One untimed turn, so every timed one finds the same warm caches.
  for (let round = 0; round <= rounds; round++) {
    const timed = round > 0;
    await act(click("Create"));
    await driver.wait(until.elementLocated(By.css("textarea")), 30_000);
    const open = await driver.executeAsyncScript(TIME_UNTIL, click("Vault"), newest, false);
    // The previews, timed from a second opening so the first is not slowed by them.
    await act(click("Create"));
    await driver.wait(until.elementLocated(By.css("textarea")), 30_000);
    const previews = await driver.executeAsyncScript(TIME_UNTIL, click("Vault"), newest, true);
    const zebra = await driver.executeAsyncScript(TIME_UNTIL, typeSearch("zebra"), newestWith("zebra"), false);
    const c = await driver.executeAsyncScript(TIME_UNTIL, typeSearch("c"), newestWith("c"), false);
    await act(typeSearch(""));
    await driver.wait(() => driver.executeScript(FULL_GRID, count), 120_000, "the whole list never came back");
    // A part of the grid this round has not shown (the search reloaded the listing).
    const jump = await driver.executeAsyncScript(JUMP, 0.3 + 0.1 * (round % 5));
    const longest = await driver.executeAsyncScript(LONGEST_FRAME, SCROLL_STEPS, true);
    const idle = await driver.executeAsyncScript(LONGEST_FRAME, SCROLL_STEPS, false);
    await act(click("Create"));
    await driver.wait(until.elementLocated(By.css("textarea")), 30_000);
    const editor = await timeEditorOpen(driver, prompts[SPECIAL_FROM_NEWEST.videoNoThumb - 1]);
    if (timed) {
      sample("editor-open", editor);
      sample("open", open);
      sample("previews", previews);
      sample("search-zebra", zebra - SEARCH_DELAY_MS);
      sample("search-c", c - SEARCH_DELAY_MS);
      sample("jump", jump);
      sample("scroll-longest-frame", longest);
      sample("idle-longest-frame", idle);
    }
    console.error(
      `${count} items, round ${round}${timed ? "" : " (warm-up)"}: open ${open.toFixed(0)} ms, previews ` +
        `${previews.toFixed(0)} ms, zebra ${zebra.toFixed(0)} ms, c ${c.toFixed(0)} ms, jump ${jump.toFixed(0)} ms, longest frame ${longest.toFixed(0)} ms ` +
        `scrolling, ${idle.toFixed(0)} ms idle, Editor open ${editor.toFixed(0)} ms`,
    );
  }
} finally {
  await app.stop();
}

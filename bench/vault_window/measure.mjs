// The Vault in the real window, driven through WebKitWebDriver with the end-to-end
// harness, for one vault size (varied real thumbnails). Every round starts the app
// afresh. Prints one line per sample, "sample <measure> <ms>":
//   open      the first opening after start: Vault clicked → the first card's image painted
//   previews  the same opening → the images of every card in view painted
//   decoded-to-painted
//             within that opening: the first card's image decoded → painted
//   search-zebra, search-c
//             the search typed key by key as a user types: end of the 300 ms debounce
//             after the last key → the first card of the narrowed grid painted with its image
//   jump      the grid scrolled in one step to a part not shown before → every card in
//             view filled (the pages of a long listing are asked for as they scroll in)
//   scroll-longest-frame
//             the longest time between two frames while the grid is scrolled through
//             from top to bottom (scripts, layout and painting: what makes it stutter)
//   idle-longest-frame
//             the same over as many frames with nothing to do (the machine's floor)
//   editor-open
//             Editor clicked → its list of the vault's videos on screen (editor_open.mjs)
// Each round searches "zebra" from the whole list, then "c" in its place, then clears the
// search before scrolling. Round 0 is a warm-up (it also passes the first-run key prompt).
//   node measure.mjs <items> <rounds>
// The client the end-to-end tests install (the build runs npm ci in tests/e2e).
import { By, Key } from "../../tests/e2e/node_modules/selenium-webdriver/index.js";
import { makeUserDirs } from "../../tests/e2e/lib/harness.mjs";
import { SPECIAL_FROM_NEWEST, seedVault, startOnVault } from "../../tests/e2e/lib/vault_seed.mjs";
import { timeEditorOpen } from "./editor_open.mjs";

const SEARCH_DELAY_MS = 300;
// Between two keys of a search, as a quick typist types. A gap of the debounce's length
// would search for a part of the text, so typing that came out slower (a busy machine
// answers each key late) is typed again with shorter pauses.
const KEY_GAP_MS = 120;
const KEY_GAP_LIMIT_MS = 270;
const TYPING_TRIES = 5;
const SCROLL_STEPS = 60;
const count = Number(process.argv[2]);
const rounds = Number(process.argv[3] ?? 5);
if (!(count > 0) || !(rounds > 0)) {
  console.error("usage: measure.mjs <items> <rounds>");
  process.exit(2);
}

const truncated = (p) => (p.length > 60 ? `${p.slice(0, 60)}…` : p);

// In the page: waits until the grid's first card reads `first` and its image has been
// painted (loaded, decoded, and the frame after the one that drew it begun), and with
// `previews` also every image of the cards in view. Answers the times from `since` (a
// performance.now() value; none: now, after `open` clicked the Vault in the side bar).
const SHOWN = `
  const [first, previews, since, open, done] = arguments;
  const start = since ?? performance.now();
  if (open) [...document.querySelectorAll("nav button")].find((b) => b.textContent.includes("Vault")).click();
  const times = {};
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const inView = () => {
    const grid = document.querySelector("[data-testid=vault-grid]");
    const box = grid.parentElement.getBoundingClientRect();
    return [...grid.querySelectorAll("[data-testid=vault-card] img")].filter((img) => {
      const r = img.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    });
  };
  const check = async () => {
    if (performance.now() - start > 120000) return done(null);
    const card = document.querySelector("[data-testid=vault-grid] [data-testid=vault-card]");
    const img = card && card.querySelector("p.text-sm").textContent.trim() === first && card.querySelector("img");
    if (!img || !img.complete || img.naturalWidth === 0) return setTimeout(check, 2);
    await img.decode().catch(() => {});
    times.decoded = performance.now() - start;
    await frames();
    times.painted = performance.now() - start;
    if (previews) {
      while (inView().some((i) => !(i.complete && i.naturalWidth > 0))) {
        if (performance.now() - start > 120000) return done(null);
        await new Promise((r) => setTimeout(r, 2));
      }
      await Promise.all(inView().map((i) => i.decode().catch(() => {})));
      await frames();
      times.previews = performance.now() - start;
    }
    done(times);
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

// In the page: notes the time of every input event of the search field.
const WATCH_INPUT = `
  const field = document.querySelector('input[placeholder="Search…"]');
  window.__inputs = [];
  if (!field.__watched) field.addEventListener("input", () => window.__inputs.push(performance.now()));
  field.__watched = true;`;

const sample = (measure, ms) => {
  if (!(ms >= 0)) throw new Error(`${measure} did not finish`);
  console.log(`sample ${measure} ${ms.toFixed(1)}`);
};

const dirs = makeUserDirs();
const prompts = seedVault(dirs.dataDir, count, { thumbnails: "varied" }).reverse(); // newest first
const newest = truncated(prompts[0]);
const newestWith = (text) => truncated(prompts.find((p) => p.includes(text)));

// Types `keys` one by one with a typist's pauses, after `before` (keys typed at once
// first), and answers the times from the end of the debounce after the last key until
// the grid's first card reads `first`, painted.
async function typed(driver, before, keys, first) {
  const field = await driver.findElement(By.css('input[placeholder="Search…"]'));
  for (let attempt = 1; ; attempt++) {
    await field.click();
    if (before) await field.sendKeys(...before);
    await driver.executeScript(WATCH_INPUT);
    // One chain of key presses that the driver plays with the pauses between them, so
    // the cadence does not wait on this script's round trips.
    const pause = Math.floor(KEY_GAP_MS / 2 ** (attempt - 1));
    let typing = driver.actions({ async: true });
    for (const [i, key] of keys.entries()) typing = (i > 0 && pause > 0 ? typing.pause(pause) : typing).sendKeys(key);
    await typing.perform();
    const inputs = await driver.executeScript("return window.__inputs;");
    const gaps = inputs.slice(1).map((at, i) => at - inputs[i]);
    if (inputs.length === keys.length && gaps.every((gap) => gap < KEY_GAP_LIMIT_MS)) {
      const last = inputs[inputs.length - 1];
      const shown = await driver.executeAsyncScript(SHOWN, first, false, last + SEARCH_DELAY_MS, false);
      if (!shown) throw new Error(`the search for ${keys.join("")} never showed ${first}`);
      return shown.painted;
    }
    if (attempt === TYPING_TRIES) throw new Error(`typing ${keys.join("")} kept pausing (gaps ${gaps.join(", ")} ms)`);
    // Typed too slowly (the machine is busy): the search ran on a part; type it again.
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await driver.wait(() => driver.executeScript(FULL_GRID, count), 120_000, "the whole list never came back");
  }
}

for (let round = 0; round <= rounds; round++) {
  const timed = round > 0;
  const app = await startOnVault(dirs);
  try {
    const { driver } = app;
    await driver.manage().setTimeouts({ script: 300_000 });
    const open = await driver.executeAsyncScript(SHOWN, newest, true, null, true);
    if (!open) throw new Error("the Vault never showed its newest card");
    const zebra = await typed(driver, null, [..."zebra"], newestWith("zebra"));
    const c = await typed(driver, [Key.chord(Key.CONTROL, "a")], ["c"], newestWith("c"));
    const field = await driver.findElement(By.css('input[placeholder="Search…"]'));
    await field.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await driver.wait(() => driver.executeScript(FULL_GRID, count), 120_000, "the whole list never came back");
    // A part of the grid this round has not shown (the search reloaded the listing).
    const jump = await driver.executeAsyncScript(JUMP, 0.3 + 0.1 * (round % 5));
    const longest = await driver.executeAsyncScript(LONGEST_FRAME, SCROLL_STEPS, true);
    const idle = await driver.executeAsyncScript(LONGEST_FRAME, SCROLL_STEPS, false);
    const editor = await timeEditorOpen(driver, prompts[SPECIAL_FROM_NEWEST.videoNoThumb - 1]);
    if (timed) {
      sample("open", open.painted);
      sample("previews", open.previews);
      sample("decoded-to-painted", open.painted - open.decoded);
      sample("search-zebra", zebra);
      sample("search-c", c);
      sample("jump", jump);
      sample("scroll-longest-frame", longest);
      sample("idle-longest-frame", idle);
      sample("editor-open", editor);
    }
    console.error(
      `${count} items, round ${round}${timed ? "" : " (warm-up)"}: open ${open.painted.toFixed(0)} ms ` +
        `(decoded at ${open.decoded.toFixed(0)}), previews ${open.previews.toFixed(0)} ms, zebra ${zebra.toFixed(0)} ms, ` +
        `c ${c.toFixed(0)} ms, jump ${jump.toFixed(0)} ms, longest frame ${longest.toFixed(0)} ms scrolling, ` +
        `${idle.toFixed(0)} ms idle, Editor open ${editor.toFixed(0)} ms`,
    );
  } finally {
    await app.stop();
  }
}

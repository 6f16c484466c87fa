// The page's layout in the real window at the two sizes the program allows: the default
// 1400×900 and the minimum 1100×700. Primary actions are visible, full-size and clickable
// without scrolling, the Create preview keeps a useful width, the first-run screen can be
// read whole, toasts are opaque and never cover a primary action. Screenshots of each view
// at both sizes are kept in the artefact directory on every run.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { By, Key, until } from "selenium-webdriver";
import { imagesAnswer, startFake } from "./lib/fakes.mjs";
import { keepScreenshot, startApp } from "./lib/harness.mjs";

const SIZES = [
  { width: 1400, height: 900 },
  { width: 1100, height: 700 },
];
// Heights of the shared button sizes.
const LG = 48;
const MD = 40;
const SM = 32;
// The narrowest Create preview that still shows a picture and its footer readably.
const MIN_PREVIEW_WIDTH = 320;

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
}

// A portrait picture for the fake's image answers and a 15 s clip with sound for its video.
function makeMedia() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "pixorra-layout-"));
  const png = path.join(dir, "picture.png");
  const mp4 = path.join(dir, "clip.mp4");
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=576x1024", "-frames:v", "1", png);
  ffmpeg(
    "-f", "lavfi", "-i", "testsrc=duration=15:size=360x640:rate=10",
    "-f", "lavfi", "-i", "sine=frequency=330:duration=15",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
    "-c:a", "aac", "-b:a", "32k", "-movflags", "+faststart", "-shortest", mp4,
  );
  const media = { png: readFileSync(png), mp4: readFileSync(mp4) };
  rmSync(dir, { recursive: true });
  return media;
}

// What a user works with or looks at: controls, fields, links and pictures.
const USED = "button, input, textarea, select, a[href], img, video, [role=button]";

// In the page: the window's part that every region clipping an element leaves, and the
// part of the element that can be seen there.
const VISIBLE_PART = `
  const clipOf = (el) => {
    let clip = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
    for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
      const style = getComputedStyle(a);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const c = a.getBoundingClientRect();
      clip = { top: Math.max(clip.top, c.top), left: Math.max(clip.left, c.left),
        bottom: Math.min(clip.bottom, c.bottom), right: Math.min(clip.right, c.right) };
    }
    return clip;
  };
  const visiblePart = (el) => {
    const r = el.getBoundingClientRect();
    const clip = clipOf(el);
    const w = Math.max(0, Math.min(r.right, clip.right) - Math.max(r.left, clip.left));
    const h = Math.max(0, Math.min(r.bottom, clip.bottom) - Math.max(r.top, clip.top));
    return { r, w, h };
  };
  const label = (el) => (el.getAttribute("aria-label") || el.getAttribute("alt") || el.textContent.trim() ||
    el.getAttribute("placeholder") || el.tagName).slice(0, 40);`;

// In the page: a button found by its text, as the user sees it with every scrolling
// region at its start: whether it lies whole inside the window and every region that
// clips it, its size, and whether a click at its centre reaches it.
const MEASURE_BUTTON = `
  const [text] = arguments;
  ${VISIBLE_PART}
  const el = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
  if (!el) return { found: false };
  for (let a = el.parentElement; a; a = a.parentElement) if (a.scrollTop) a.scrollTop = 0;
  const r = el.getBoundingClientRect();
  const clip = clipOf(el);
  const inside = r.top >= clip.top - 0.5 && r.left >= clip.left - 0.5 &&
    r.bottom <= clip.bottom + 0.5 && r.right <= clip.right + 0.5;
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return {
    found: true, inside, width: r.width, height: r.height, top: r.top, bottom: r.bottom,
    clickable: !!hit && (hit === el || el.contains(hit)),
    busy: el.disabled || el.getAttribute("aria-disabled") === "true",
  };`;

// In the page: clicks a button (by text) that answers with a toast, then reports the toast
// once it is drawn: its background and whatever a user works with or sees that it lies over.
const TOAST_AFTER_CLICK = `
  const [trigger, used, done] = arguments;
  ${VISIBLE_PART}
  const find = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === text);
  find(trigger).click();
  const look = (tries) => requestAnimationFrame(() => {
    const box = document.querySelector("[data-toast]");
    if (!box) return tries > 0 ? look(tries - 1) : done(null);
    const t = box.getBoundingClientRect();
    const over = [...document.querySelectorAll(used)].filter((el) => {
      if (box.contains(el)) return false;
      const { r, w, h } = visiblePart(el);
      if (w < 1 || h < 1) return false;
      return r.right > t.left && r.left < t.right && r.bottom > t.top && r.top < t.bottom;
    }).map(label);
    // Whatever its text's length, a toast stays off the view: its place is the sidebar's.
    const m = document.querySelector("main").getBoundingClientRect();
    const overView = t.right > m.left && t.left < m.right && t.bottom > m.top && t.top < m.bottom;
    done({ background: getComputedStyle(box).backgroundColor, over, overView, text: box.textContent.trim(),
      role: box.closest("[role]")?.getAttribute("role") });
  });
  look(60);`;

// In the page, with every scrolling region at its start: the controls and pictures in the
// view that are cut, partly in view and partly not (wholly hidden ones are a scroll away).
const CUT_IN_VIEW = `
  const [used] = arguments;
  ${VISIBLE_PART}
  const main = document.querySelector("main");
  for (const el of main.querySelectorAll("*")) if (el.scrollTop || el.scrollLeft) { el.scrollTop = 0; el.scrollLeft = 0; }
  return [...main.querySelectorAll(used)].filter((el) => {
    const { r, w, h } = visiblePart(el);
    if (r.width < 1 || r.height < 1 || w < 1 || h < 1) return false;
    return w < r.width - 0.5 || h < r.height - 0.5;
  }).map((el) => { const { r, w, h } = visiblePart(el); return \`\${label(el)} (\${Math.round(w)}×\${Math.round(h)} of \${Math.round(r.width)}×\${Math.round(r.height)})\`; });`;

// In the page: what the empty middle column of Create shows while a generation runs.
const BUSY_IN_EMPTY_COLUMN = `
  const column = document.querySelector("[data-testid=create-middle]");
  const status = column.querySelector("[role=status]");
  return {
    status: status ? status.textContent.trim() : null,
    spinner: !!column.querySelector(".animate-spin"),
    idleText: column.textContent.includes("Your generated images will appear here"),
  };`;

// In the page, with the middle column scrolled to its start: the selected picture's drawn
// size, the column's visible height and whether the result strip lies whole inside it.
const PICTURE_SPACE = `
  const column = document.querySelector("[data-testid=create-middle]");
  column.scrollTop = 0;
  const picture = column.querySelector("img[alt=Preview]");
  const label = [...column.querySelectorAll("p")].find((p) => p.textContent.trim() === "All variations & edits");
  const c = column.getBoundingClientRect();
  const p = picture.getBoundingClientRect();
  const strip = label.parentElement.getBoundingClientRect();
  const bottom = Math.min(c.bottom, innerHeight);
  return {
    loaded: picture.complete && picture.naturalWidth > 0,
    picture: { width: Math.round(p.width), height: Math.round(p.height) },
    column: Math.round(bottom - c.top),
    stripInView: strip.top >= c.top - 0.5 && strip.bottom <= bottom + 0.5,
  };`;

// In the page, with Settings scrolled to its top or its middle: the texts of the sections
// that can be seen anywhere from the top of the "Save Settings" bar to the window's bottom.
const CONTENT_UNDER_SAVE_BAR = `
  const [at] = arguments;
  const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Save Settings");
  const scroller = document.querySelector("section").closest(".overflow-y-auto");
  scroller.scrollTop = at === "top" ? 0 : (scroller.scrollHeight - scroller.clientHeight) / 2;
  const main = document.querySelector("main").getBoundingClientRect();
  const top = button.parentElement.getBoundingClientRect().top;
  const seen = new Set();
  for (let y = Math.ceil(top) + 1; y < innerHeight; y += 3) {
    for (let x = main.left + 1; x < main.right; x += 12) {
      const hit = document.elementFromPoint(x, y);
      const section = hit && !button.parentElement.contains(hit) ? hit.closest("section") : null;
      if (section) seen.add(section.querySelector("h2, h3, h4").textContent.trim());
    }
  }
  return [...seen];`;

// The tallest picture the X preview shows (its image is at most 256 px high).
const X_PREVIEW_MAX_HEIGHT = 256;

// In the page: Create's generate button in video mode: its text, whether it is busy, whether
// any of the text is cut (laid out beyond the button, or past its label's width), its height
// and whether it lies whole in the window.
const PROGRESS_BUTTON = `
  const el = document.querySelector(".create-side-column > .shrink-0 > button");
  const box = el.getBoundingClientRect();
  let beyond = false;
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const range = document.createRange();
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) {
      if (r.width > 0 && (r.left < box.left - 0.5 || r.right > box.right + 0.5 || r.top < box.top - 0.5 ||
        r.bottom > box.bottom + 0.5)) beyond = true;
    }
  }
  const narrower = [el, ...el.querySelectorAll("*")].some((e) => e.scrollWidth > e.clientWidth + 1);
  return { text: el.textContent.trim(), busy: el.disabled || el.getAttribute("aria-disabled") === "true",
    cut: beyond || narrower, height: Math.round(box.height), inView: box.top >= 0 && box.bottom <= innerHeight };`;

// In the page: the Vault cards in view whose action buttons do not share one row.
const CARDS_WITH_WRAPPED_ACTIONS = `
  const box = document.querySelector("[data-testid=vault-grid]").parentElement.getBoundingClientRect();
  return [...document.querySelectorAll("[data-testid=vault-card]")]
    .filter((card) => { const r = card.getBoundingClientRect(); return r.top >= box.top && r.bottom <= box.bottom; })
    .filter((card) => new Set([...card.querySelectorAll("button")].filter((b) => b.getAttribute("aria-label") !== "Favorite")
      .map((b) => Math.round(b.getBoundingClientRect().top))).size !== 1)
    .map((card) => card.textContent.trim().slice(0, 40));`;

// The alpha of a computed CSS colour (1 when it has none).
function alphaOf(color) {
  const slash = color.match(/\/\s*([\d.]+%?)\s*\)$/);
  if (slash) return slash[1].endsWith("%") ? parseFloat(slash[1]) / 100 : parseFloat(slash[1]);
  const rgba = color.match(/^rgba\(([^)]+)\)$/);
  if (rgba) return parseFloat(rgba[1].split(",").at(-1));
  return color === "transparent" ? 0 : 1;
}

describe("layout at both window sizes", () => {
  let fake;
  let media;
  let clipUrl;
  let app;
  let driver;

  before(async () => {
    media = makeMedia();
    fake = await startFake("fake_xai_server");
    await fake.script("POST", "/v1/images/generations", [imagesAnswer([media.png, media.png, media.png, media.png])]);
    await fake.script("POST", "/v1/videos/generations", [{ body: { request_id: "r1" } }]);
    clipUrl = await fake.serveFile("clip.mp4", media.mp4, "video/mp4");
    await fake.script("GET", "/v1/videos/r1", [
      { body: { status: "done", video: { url: clipUrl, duration: 15 } } },
    ]);
    app = await startApp({ env: { PIXORRA_XAI_ORIGIN: fake.origin } });
    driver = app.driver;
  });
  after(async () => {
    await app?.stop();
    fake?.stop();
  });
  afterEach(async (t) => {
    if (t.passed === false || t.error) await keepScreenshot(driver, `layout failed ${t.name}`);
  });

  async function resize({ width, height }) {
    await driver.manage().window().setRect({ width, height });
    await driver.wait(
      async () => {
        const inner = await driver.executeScript("return [innerWidth, innerHeight]");
        return inner[0] === width && inner[1] === height;
      },
      5000,
      `the page did not reach ${width}×${height}`,
    );
  }

  async function shot(name, { width, height }) {
    // Let the compositor catch up with the last resize and scroll (video layers lag behind).
    await driver.executeAsyncScript(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));",
    );
    await keepScreenshot(driver, `layout-${name}-${width}x${height}`);
  }

  function button(text) {
    return driver.findElement(By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)}]`));
  }

  async function waitForText(text, ms = 20_000) {
    return driver.wait(until.elementLocated(By.xpath(`//*[normalize-space(text())=${JSON.stringify(text)}]`)), ms);
  }

  // The primary action is whole in view without scrolling, at its design height and takes a click.
  async function assertPrimary(text, height, size) {
    const m = await driver.executeScript(MEASURE_BUTTON, text);
    const where = `"${text}" at ${size.width}×${size.height}: ${JSON.stringify(m)}`;
    assert.ok(m.found, `missing ${where}`);
    assert.ok(m.inside, `not in view without scrolling: ${where}`);
    assert.equal(Math.round(m.height), height, `squashed: ${where}`);
    assert.ok(m.clickable, `a click would not reach it: ${where}`);
  }

  // The selected portrait picture takes most of the middle column's height, more than the X
  // preview gives it, with the result strip in view below it.
  async function assertPictureGetsTheSpace(size) {
    const m = await driver.wait(async () => {
      const measured = await driver.executeScript(PICTURE_SPACE);
      return measured.loaded && measured;
    }, 10_000);
    const where = `at ${size.width}×${size.height}: ${JSON.stringify(m)}`;
    assert.ok(m.stripInView, `the result strip is not in view ${where}`);
    assert.ok(m.picture.height >= 0.6 * m.column, `the picture leaves the column's height unused ${where}`);
    assert.ok(m.picture.height > X_PREVIEW_MAX_HEIGHT, `the picture is smaller than in the X preview ${where}`);
  }

  // The toast that a click on `trigger` shows is opaque and lies over nothing a user works
  // with or looks at, in the view or the sidebar.
  async function assertToastClear(trigger, size) {
    const toast = await driver.executeAsyncScript(TOAST_AFTER_CLICK, trigger, USED);
    const where = `at ${size.width}×${size.height}: ${JSON.stringify(toast)}`;
    assert.ok(toast, `no toast after "${trigger}" ${where}`);
    assert.equal(alphaOf(toast.background), 1, `translucent toast ${where}`);
    assert.deepEqual(toast.over, [], `toast over what the user needs ${where}`);
    assert.equal(toast.overView, false, `toast over the view ${where}`);
    return toast;
  }

  // Tabbing from the view's heading to the field (by placeholder) leaves it whole in view
  // once the scrolling has settled, clear of the bar below its region.
  async function assertTabShowsWhole(fieldPlaceholder, size) {
    await driver.executeScript(`
      for (const el of document.querySelectorAll("main *")) el.scrollTop = 0;
      const heading = document.querySelector("main h2");
      heading.tabIndex = -1;
      heading.focus();`);
    for (let presses = 0; ; presses++) {
      assert.ok(presses < 60, `Tab never reached "${fieldPlaceholder}"`);
      if (await driver.executeScript("return document.activeElement.placeholder === arguments[0]", fieldPlaceholder)) break;
      await driver.actions().sendKeys(Key.TAB).perform();
    }
    // The webview scrolls a focused field into view over a few frames.
    let last = null;
    const shown = await driver.wait(async () => {
      const now = await driver.executeScript(`${VISIBLE_PART}
        const { r, w, h } = visiblePart(document.activeElement);
        return { top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height), w: Math.round(w), h: Math.round(h) };`);
      const still = last !== null && JSON.stringify(now) === JSON.stringify(last);
      last = now;
      if (!still) await new Promise((resolve) => setTimeout(resolve, 150));
      return still && now;
    }, 5000, `the scrolling to "${fieldPlaceholder}" never settled`);
    assert.deepEqual([shown.w, shown.h], [shown.width, shown.height], `"${fieldPlaceholder}" cut after Tab at ${size.width}×${size.height}: ${JSON.stringify(shown)}`);
  }

  // No control or picture of the view is cut at the edge of its region before scrolling.
  async function assertNothingCut(size) {
    const cut = await driver.executeScript(CUT_IN_VIEW, USED);
    assert.deepEqual(cut, [], `cut at ${size.width}×${size.height}`);
  }

  // No region of the view scrolls sideways (a row wider than its column), except the result
  // strip, which is made to.
  async function assertNoSidewaysOverflow(size) {
    const wide = await driver.executeScript(`
      return [...document.querySelectorAll("main *")]
        .filter((e) => !e.classList.contains("overflow-x-auto"))
        .filter((e) => ["auto", "scroll"].includes(getComputedStyle(e).overflowX) && e.scrollWidth > e.clientWidth + 1)
        .map((e) => e.className);`);
    assert.deepEqual(wide, [], `regions that scroll sideways at ${size.width}×${size.height}`);
  }

  async function openView(label) {
    await driver.findElement(By.xpath(`//nav//button[contains(normalize-space(.), ${JSON.stringify(label)})]`)).click();
  }

  test("first run: step 0 can be read whole at both sizes, then a key opens the main layout", async () => {
    await driver.wait(until.elementLocated(By.id("xai-key")), 20_000);
    try {
      for (const size of SIZES) {
        await resize(size);
        const view = await driver.executeScript(`
          const logo = document.querySelector("img[alt=Pixorra]");
          let scroller = logo.parentElement;
          while (scroller && getComputedStyle(scroller).overflowY === "visible") scroller = scroller.parentElement;
          scroller.scrollTop = 0;
          const top = logo.getBoundingClientRect().top;
          const box = scroller.getBoundingClientRect().top;
          const chips = [...document.querySelectorAll("button")].filter((b) => b.textContent.endsWith("…"));
          chips.at(-1).scrollIntoView({ block: "end" });
          const last = chips.at(-1).getBoundingClientRect();
          return { logoTop: top, scrollerTop: box, lastChipBottom: last.bottom, innerHeight };`);
        const where = `${size.width}×${size.height}: ${JSON.stringify(view)}`;
        assert.ok(view.logoTop >= view.scrollerTop && view.logoTop >= 0, `the logo is cut off at ${where}`);
        assert.ok(view.lastChipBottom <= view.innerHeight, `the demo prompts cannot be reached at ${where}`);
        await assertPrimary("Save & Continue", MD, size);
        await shot("first-run", size);
      }
    } finally {
      // The views after this one need the main layout, whatever this test found.
      await driver.findElement(By.id("xai-key")).sendKeys("xai-test-key");
      await button("Save & Continue").click();
      await driver.wait(until.elementLocated(By.css("nav")), 20_000);
    }
  });

  test("Create, image mode: actions in view, the picture gets the space, a clear toast", async () => {
    await resize(SIZES[0]);
    const prompt = await driver.findElement(By.css('textarea[placeholder="Describe your meme or visual…"]'));
    await prompt.sendKeys("a lighthouse at dusk");
    // The first answer comes late: while it is awaited the empty middle column says so.
    await fake.script("POST", "/v1/images/generations", [
      { ...imagesAnswer([media.png, media.png, media.png, media.png]), delayMs: 3000 },
      imagesAnswer([media.png, media.png, media.png, media.png]),
    ]);
    // Three rounds of four, so the Vault has enough to scroll.
    for (let round = 1; round <= 3; round++) {
      await button("✦ Generate Variations").click();
      if (round === 1) {
        let busy;
        await driver
          .wait(async () => (busy = await driver.executeScript(BUSY_IN_EMPTY_COLUMN)).status !== null, 2500)
          .catch(() => {});
        assert.deepEqual(busy, { status: "Generating…", spinner: true, idleText: false }, "no sign of work under way");
        await shot("create-generating", SIZES[0]);
      }
      await driver.wait(async () => {
        const asked = (await fake.requests()).filter((r) => r.path === "/v1/images/generations").length;
        const ready = await driver.executeScript(MEASURE_BUTTON, "✦ Generate Variations");
        return asked === round && ready.found && !ready.busy;
      }, 30_000);
    }
    await waitForText("All variations & edits");
    // A button disabled between its press and its release keeps its pressed (scaled) look until
    // the next click elsewhere; a neutral click ends it before the buttons are measured.
    await driver.findElement(By.xpath("//*[self::h2 or self::h3 or self::h4][normalize-space(.)='Caption']")).click();
    await driver.wait(
      () => driver.executeScript(
        "return [...document.querySelectorAll('button')].every((b) => getComputedStyle(b).transform === 'none')",
      ),
      5000,
      "a button stays scaled",
    );
    for (const size of SIZES) {
      await resize(size);
      await assertPrimary("✦ Generate Variations", LG, size);
      await assertPrimary("Post to X", LG, size);
      const preview = await driver.executeScript(`
        const img = document.querySelector("img[alt=Preview]");
        const box = img.closest(".relative");
        const footer = [...box.querySelectorAll("p")].find((p) => p.textContent.includes("variations"));
        return { box: box.getBoundingClientRect().width, footer: footer.clientWidth };`);
      assert.ok(
        preview.box >= MIN_PREVIEW_WIDTH,
        `preview ${JSON.stringify(preview)} narrower than ${MIN_PREVIEW_WIDTH} at ${size.width}×${size.height}`,
      );
      assert.ok(preview.footer >= 160, `footer text squeezed: ${JSON.stringify(preview)}`);
      await assertPictureGetsTheSpace(size);
      await assertNoSidewaysOverflow(size);
      await assertNothingCut(size);
      // An empty caption makes "Post to X" answer with an error toast.
      await assertToastClear("Post to X", size);
      await shot("create-image", size);
    }
  });

  test("Create, video mode: actions in view with a generated video selected", async () => {
    // A render that waits in the service's queue for a while: its progress text with the
    // time waited is among the longest the button shows.
    await fake.script("GET", "/v1/videos/r1", [
      ...Array(4).fill({ body: { status: "queued", progress: 35 } }),
      { body: { status: "done", video: { url: clipUrl, duration: 15 } } },
    ]);
    await resize(SIZES[1]);
    await button("Video").click();
    await button("▶ Generate Video").click();
    // While it waits, the whole text can be read on the button at both sizes, the button
    // whole in the window.
    await driver.wait(async () => (await driver.executeScript(PROGRESS_BUTTON)).text.includes("35%"), 30_000);
    for (const size of SIZES) {
      await resize(size);
      const p = await driver.executeScript(PROGRESS_BUTTON);
      const where = `at ${size.width}×${size.height}: ${JSON.stringify(p)}`;
      assert.match(p.text, /^Rendering \(queued\)… 35% \(\d+ s elapsed\)$/, where);
      assert.equal(p.cut, false, `progress text cut ${where}`);
      assert.ok(p.inView && p.height >= LG, `progress button out of view or squashed ${where}`);
      await shot("create-video-progress", size);
    }
    await resize(SIZES[1]);
    // Done when the button is back and the new video is selected in the preview. Meanwhile
    // every progress text shows whole.
    const progress = [];
    await driver.wait(async () => {
      progress.push(await driver.executeScript(PROGRESS_BUTTON));
      const ready = await driver.executeScript(MEASURE_BUTTON, "▶ Generate Video");
      const playing = await driver.executeScript("return !!document.querySelector('video[src]')");
      return ready.found && !ready.busy && playing;
    }, 60_000);
    const running = progress.filter((p) => p.busy);
    assert.ok(running.length > 0, "the generation never showed its progress");
    for (const p of running) assert.ok(!p.cut && p.height >= LG, `cut or squashed: ${JSON.stringify(p)}`);
    for (const size of SIZES) {
      await resize(size);
      await assertPrimary("▶ Generate Video", LG, size);
      await assertPrimary("Post to X", LG, size);
      const width = await driver.executeScript(
        "return document.querySelector('video[src]').closest('.relative').getBoundingClientRect().width",
      );
      assert.ok(width >= MIN_PREVIEW_WIDTH, `video preview ${width} px wide at ${size.width}×${size.height}`);
      await assertNoSidewaysOverflow(size);
      await shot("create-video", size);
    }
    await button("Image").click();
  });

  test("Vault: card actions full-size; a reload keeps the scroll position", async () => {
    await resize(SIZES[0]);
    await openView("Vault");
    await driver.wait(
      async () => (await driver.executeScript("return document.querySelectorAll('[data-testid=vault-card] img').length")) >= 13,
      30_000,
    );
    for (const size of SIZES) {
      await resize(size);
      for (const text of ["Download", "Remix", "Delete"]) await assertPrimary(text, SM, size);
      assert.deepEqual(await driver.executeScript(CARDS_WITH_WRAPPED_ACTIONS), [], `actions on two rows at ${size.width}×${size.height}`);
      const search = await driver.executeScript(`
        const r = document.querySelector('input[placeholder="Search…"]').getBoundingClientRect();
        return r.bottom <= innerHeight && r.right <= innerWidth && r.height;`);
      assert.equal(search, 40, `search field at ${size.width}×${size.height}`);
      await shot("vault", size);
    }
    // Scrolled down, a favourite's reload leaves the grid where it was.
    const before = await driver.executeScript(`
      const scroller = document.querySelector("[data-testid=vault-grid]").parentElement;
      scroller.scrollTop = scroller.scrollHeight;
      return scroller.scrollTop;`);
    assert.ok(before > 100, `the vault does not scroll (${before})`);
    // The grid renders the rows near the view once the scroll has been seen: wait until its
    // last card (the listing's last) lies in view before picking its star.
    await driver.wait(
      () =>
        driver.executeScript(`
          const box = document.querySelector("[data-testid=vault-grid]").parentElement.getBoundingClientRect();
          const star = [...document.querySelectorAll("[data-testid=vault-card] button[aria-label=Favorite]")].at(-1);
          const r = star.getBoundingClientRect();
          return r.top >= box.top && r.bottom <= box.bottom;`),
      10_000,
      "the grid never showed its last card",
    );
    const lastStar = async () => (await driver.findElements(By.css("[data-testid=vault-card] button[aria-label=Favorite]"))).at(-1);
    assert.equal(await (await lastStar()).getText(), "☆");
    await (await lastStar()).click();
    await driver.wait(async () => (await (await lastStar()).getText()) === "★", 10_000);
    const afterReload = await driver.executeScript(
      "return document.querySelector('[data-testid=vault-grid]').parentElement.scrollTop",
    );
    assert.ok(Math.abs(afterReload - before) <= 1, `scrolled from ${before} to ${afterReload}`);
  });

  test("Editor: export and clip actions in view and full-size", async () => {
    await resize(SIZES[0]);
    await openView("Editor");
    const add = await driver.wait(until.elementLocated(By.xpath("//button[contains(., '+ Add')]")), 20_000);
    await add.click();
    await driver.wait(until.elementLocated(By.css("[data-testid=timeline-clip]")), 20_000);
    for (const size of SIZES) {
      await resize(size);
      await assertPrimary("Export to Vault", MD, size);
      await assertPrimary("Remove", SM, size);
      await assertPrimary("Use Create caption", SM, size);
      // The player stays inside its box, clear of the project name above it.
      const player = await driver.executeScript(`
        const video = document.querySelector("main video").getBoundingClientRect();
        const name = document.querySelector('input[placeholder="Project name"]').getBoundingClientRect();
        return { videoTop: video.top, nameBottom: name.bottom };`);
      assert.ok(player.videoTop >= player.nameBottom, `the player covers the project name at ${size.width}×${size.height}: ${JSON.stringify(player)}`);
      // With no Create caption this answers with a toast.
      await assertToastClear("Use Create caption", size);
      await shot("editor", size);
    }
  });

  test("Settings: Save Settings in view without scrolling past the sections", async () => {
    await resize(SIZES[0]);
    await openView("Settings");
    await waitForText("Usage Tracker");
    for (const size of SIZES) {
      await resize(size);
      await assertPrimary("Save Settings", MD, size);
      for (const at of ["top", "middle"]) {
        const under = await driver.executeScript(CONTENT_UNDER_SAVE_BAR, at);
        assert.deepEqual(under, [], `the sections show under the Save Settings bar (${at}) at ${size.width}×${size.height}`);
      }
      const saved = await assertToastClear("Save Settings", size);
      assert.equal(saved.role, "status", "a success interrupts a screen reader");
      await assertTabShowsWhole("xai-… (leave blank to keep existing)", size);
      await shot("settings", size);
    }
    await resize(SIZES[0]);
  });
});

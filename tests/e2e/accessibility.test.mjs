// Every view, in both themes and at both window sizes, checked by the axe-core engine in
// the real window: any violation fails, whatever its impact. What axe cannot see is read
// from the drawing: the edges of text fields, unticked boxes and slider tracks stand out
// 3:1 from what surrounds them, and an unticked box does not look ticked (filled). The
// screenshots of each view, theme and size are kept in the artefact directory on every
// run, as "view-…" files.
import assert from "node:assert/strict";
import path from "node:path";
import { By } from "selenium-webdriver";
import { axeViolations } from "./lib/axe.mjs";
import { imagesAnswer } from "./lib/fakes.mjs";
import { keepScreenshot, waitForPage } from "./lib/harness.mjs";
import { chooseTheme, journey, openView } from "./lib/journey.mjs";
import { makePng } from "./lib/media.mjs";
import { contrast, screenshotPixels } from "./lib/pixels.mjs";
import {
  button,
  buttonWith,
  click,
  find,
  placeholder,
  recordToasts,
  settled,
  text,
  themeShown,
  toast,
  type,
  waitFor,
} from "./lib/page.mjs";
import { seedVideos } from "./lib/seed.mjs";

const SIZES = [
  { width: 1400, height: 900 },
  { width: 1100, height: 700 },
];
const THEMES = ["light", "dark"];

async function resize(driver, { width, height }) {
  await driver.manage().window().setRect({ width, height });
  await waitFor(
    driver,
    async () => {
      const [w, h] = await driver.executeScript("return [innerWidth, innerHeight]");
      return w === width && h === height;
    },
    `the page did not reach ${width}×${height}`,
    5000,
  );
}

// In the page: the enabled text fields, unticked boxes and sliders short of their end that
// lie whole in view and uncovered, as pixel boxes (nothing focused, so no ring is drawn).
const CONTROLS_IN_VIEW = `
  document.activeElement?.blur();
  const shown = (e) => {
    const r = e.getBoundingClientRect();
    if (!(r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth)) return false;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit === e || e.contains(hit);
  };
  const box = (e) => {
    const r = e.getBoundingClientRect();
    const name = e.getAttribute("aria-label") || e.placeholder || e.id || e.type;
    return { name, l: Math.ceil(r.left), t: Math.ceil(r.top), r: Math.floor(r.right) - 1, b: Math.floor(r.bottom) - 1 };
  };
  const all = [...document.querySelectorAll("input, textarea")].filter((e) => !e.disabled && shown(e));
  return {
    fields: all.filter((e) => e.tagName === "TEXTAREA" || !["checkbox", "range"].includes(e.type)).map(box),
    boxes: all.filter((e) => e.type === "checkbox" && !e.checked).map(box),
    sliders: all
      .filter((e) => e.type === "range" && Number(e.value) < Number(e.max))
      .map((e) => ({ ...box(e), at: (e.value - e.min) / (e.max - e.min) })),
  };`;

// Lines naming each control in view whose drawing does not stand out (empty when all do).
async function nativeControlFaults(driver) {
  const controls = await driver.executeScript(CONTROLS_IN_VIEW);
  const px = await screenshotPixels(driver);
  const faults = [];
  const near = (v) => v.toFixed(2);
  for (const f of controls.fields) {
    // Each side's border against the pixel two beyond it, at the side's middle.
    const [mx, my] = [Math.round((f.l + f.r) / 2), Math.round((f.t + f.b) / 2)];
    const sides = [
      contrast(px.at(mx, f.t), px.at(mx, f.t - 2)),
      contrast(px.at(mx, f.b), px.at(mx, f.b + 2)),
      contrast(px.at(f.l, my), px.at(f.l - 2, my)),
      contrast(px.at(f.r, my), px.at(f.r + 2, my)),
    ];
    if (Math.min(...sides) < 3) faults.push(`field "${f.name}": its edge stands out ${near(Math.min(...sides))}:1`);
  }
  for (const c of controls.boxes) {
    const outside = px.at(c.l - 3, Math.round((c.t + c.b) / 2));
    let edge = 1;
    for (let y = c.t; y <= c.b; y++) for (let x = c.l; x <= c.r; x++) edge = Math.max(edge, contrast(px.at(x, y), outside));
    const centre = contrast(px.at(Math.round((c.l + c.r) / 2), Math.round((c.t + c.b) / 2)), outside);
    if (edge < 3) faults.push(`unticked box "${c.name}": its edge stands out ${near(edge)}:1`);
    if (centre >= 1.5) faults.push(`unticked box "${c.name}": filled like a ticked one (${near(centre)}:1)`);
  }
  for (const s of controls.sliders) {
    // The track right of the thumb, against the row at the slider's top, which shows what lies behind it.
    const mid = Math.round((s.t + s.b) / 2);
    const seen = [];
    for (let x = Math.round(s.l + s.at * (s.r - s.l)) + 14; x <= s.r - 4; x += 2) {
      let best = 1;
      for (let y = mid - 2; y <= mid + 2; y++) best = Math.max(best, contrast(px.at(x, y), px.at(x, s.t)));
      seen.push(best);
    }
    seen.sort((a, b) => a - b);
    const median = seen.length ? seen[Math.floor(seen.length / 2)] : 21;
    if (median < 3) faults.push(`slider "${s.name}": its unfilled track stands out ${near(median)}:1`);
  }
  return faults;
}

// Within the 400 s that CTest gives one e2e file, so a slow run fails here with its screenshot.
journey("every view passes axe-core in both themes at both sizes", { timeout: 360_000 }, async (j) => {
  const { driver } = j;
  const found = [];

  // Checks what is on screen in the given theme at both sizes and keeps its screenshots.
  async function check(view, theme) {
    for (const size of SIZES) {
      await resize(driver, size);
      await settled(driver);
      const where = `${view}, ${theme}, ${size.width}×${size.height}`;
      for (const line of await axeViolations(driver)) found.push(`${where}: ${line}`);
      for (const line of await nativeControlFaults(driver)) found.push(`${where}: ${line}`);
      await keepScreenshot(driver, `view-${view}-${theme}-${size.width}x${size.height}`);
    }
    await resize(driver, SIZES[0]);
  }

  // Opens the view in each theme, waits for `ready`, and checks it.
  async function checkView(view, open) {
    for (const theme of THEMES) {
      await chooseTheme(driver, theme);
      await open();
      await check(view, theme);
    }
  }

  await j.step("the first-run screen", async () => {
    for (const theme of THEMES) {
      await driver.executeScript("localStorage.setItem('pxq-theme', arguments[0])", theme);
      await driver.navigate().refresh();
      await waitForPage(driver);
      await recordToasts(driver);
      await find(driver, By.id("xai-key"), 20_000);
      await themeShown(driver, theme);
      await check("first-run", theme);
    }
    await type(driver, By.id("xai-key"), "xai-e2e-key");
    await click(driver, button("Save & Continue"));
    await find(driver, By.css("nav"), 20_000);
  });

  await j.step("the empty Vault", () =>
    checkView("vault-empty", async () => {
      await openView(driver, "Vault");
      await find(driver, text("Your vault is empty"), 20_000);
    }),
  );

  await j.step("Help", () =>
    checkView("help", async () => {
      await openView(driver, "Help");
      await find(driver, text("Help & quick start", "h2"));
    }),
  );

  await j.step("Settings", () =>
    checkView("settings", async () => {
      await openView(driver, "Settings");
      await find(driver, text("Usage Tracker", "h3"), 20_000);
    }),
  );

  await j.step("Create, images generated", async () => {
    const png = makePng(path.join(j.dirs.root, "fixtures", "portrait.png"), "0x3b82f6", "576x1024");
    await j.fakes.xai.script("POST", "/v1/images/generations", [imagesAnswer([png, png, png, png])]);
    await openView(driver, "Create");
    await type(driver, placeholder("Describe your meme or visual…"), "a lighthouse at dusk");
    await click(driver, button("✦ Generate Variations"));
    await toast(driver, /^Generated 4/, 30_000);
    await checkView("create-image", async () => {
      await openView(driver, "Create");
      await find(driver, text("All variations & edits"));
      await waitFor(driver, () => driver.executeScript("const i = document.querySelector('img[alt=Preview]'); return !!i && i.complete && i.naturalWidth > 0"), "no preview");
    });
  });

  await j.step("Create, a video from the Vault", async () => {
    await seedVideos(j, [{ prompt: "A fox running through snow", seconds: 4 }]);
    await openView(driver, "Vault");
    const card = await find(driver, By.xpath("//*[@data-testid='vault-card'][.//*[contains(., 'A fox running')]]"), 20_000);
    await card.findElement(By.xpath(".//button[normalize-space(.)='Remix']")).click();
    await checkView("create-video", async () => {
      await openView(driver, "Create");
      await waitFor(driver, () => driver.executeScript("const v = document.querySelector('video'); return !!v && v.readyState >= 1"), "no video preview", 20_000);
    });
  });

  await j.step("the Vault with items", () =>
    checkView("vault", async () => {
      await openView(driver, "Vault");
      await waitFor(
        driver,
        async () => (await driver.executeScript("return [...document.querySelectorAll('[data-testid=vault-card] img')].every((i) => i.complete) && document.querySelectorAll('[data-testid=vault-card]').length")) >= 5,
        "the Vault never listed its items",
        20_000,
      );
    }),
  );

  await j.step("the Editor with a clip", () =>
    checkView("editor", async () => {
      await openView(driver, "Editor");
      await click(driver, buttonWith("A fox running through snow"), 20_000);
      await find(driver, By.css("[data-testid=timeline-clip]"));
      await waitFor(driver, () => driver.executeScript("return !document.body.innerText.includes('Loading waveform')"), "the waveform never loaded", 20_000);
    }),
  );

  assert.deepEqual(found, [], `${found.length} faults found:\n${found.join("\n")}`);
});

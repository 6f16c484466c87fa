// The Editor: two vault videos on the timeline, trimmed with the sliders, the
// waveform drawn, exported with a burned-in caption into the vault and Create.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { Key } from "selenium-webdriver";
import { withTimeout } from "./lib/harness.mjs";
import { journey, openView } from "./lib/journey.mjs";
import { probeSeconds, vaultRows } from "./lib/media.mjs";
import {
  button,
  buttonWith,
  checkbox,
  click,
  find,
  placeholder,
  text,
  toast,
  type,
  valueOf,
  waitFor,
} from "./lib/page.mjs";
import { seedVideos } from "./lib/seed.mjs";

// What the waveform trimmer shows: "loading", "failed", "blank" or "drawn".
const WAVEFORM_STATE = `
  const label = [...document.querySelectorAll('p')].find((p) => p.textContent.includes('Audio waveform'));
  if (!label) return 'none';
  const card = label.parentElement;
  if (card.innerText.includes('Could not load audio waveform')) return 'failed';
  if (card.innerText.includes('Loading waveform')) return 'loading';
  for (const host of [...card.querySelectorAll('*')].filter((e) => e.shadowRoot)) {
    for (const canvas of host.shadowRoot.querySelectorAll('canvas')) {
      if (!canvas.width || !canvas.height) continue;
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) return 'drawn';
    }
  }
  return 'blank';`;

// The Editor's player: its source and how far it has loaded.
const PLAYER = `
  const video = document.querySelector('video');
  return video ? { src: video.currentSrc || video.src, readyState: video.readyState, error: video.error && video.error.code } : null;`;

// A frozen page answers no script at all: fail fast instead of waiting out the driver.
function pageAnswers(driver) {
  return withTimeout(driver.executeScript("return 1"), 10_000, "the page answering a script");
}

async function waveformDrawn(driver) {
  const state = await waitFor(
    driver,
    async () => {
      const s = await driver.executeScript(WAVEFORM_STATE);
      return s === "drawn" || s === "failed" ? s : false;
    },
    "the waveform never finished loading",
    20_000,
  );
  assert.equal(state, "drawn");
}

async function playerShows(driver, file) {
  const src = `/${encodeURIComponent(file)}`;
  const player = await waitFor(
    driver,
    async () => {
      const p = await driver.executeScript(PLAYER);
      return p && p.src.endsWith(src) && (p.readyState >= 1 || p.error) ? p : false;
    },
    `the player never loaded ${file}`,
    20_000,
  );
  assert.equal(player.error, null, JSON.stringify(player));
}

// Moves a range slider by `steps` presses of an arrow key (sending keys
// focuses it; a click would jump to the pointer).
async function nudge(slider, steps) {
  const key = steps > 0 ? Key.ARROW_RIGHT : Key.ARROW_LEFT;
  await slider.sendKeys(...Array(Math.abs(steps)).fill(key));
}

journey("editor: two vault videos trimmed, waveform drawn, exported with a caption", { withKey: true }, async (j) => {
  const { driver } = j;
  let fox, owl;

  await j.step("two videos in the vault", async () => {
    [fox, owl] = await seedVideos(j, [
      { prompt: "A fox running through snow", seconds: 5, frequency: 440 },
      { prompt: "An owl turning its head", seconds: 5, frequency: 660 },
    ]);
  });

  await j.step("the Editor lists them", async () => {
    await openView(driver, "Editor");
    await find(driver, text("Editor", "h2"));
    await find(driver, buttonWith("A fox running through snow"));
    await find(driver, buttonWith("An owl turning its head"));
    assert.equal((await driver.findElements(buttonWith("+ Add"))).length, 2);
  });

  await j.step("clips added and switched while they still load keep the page alive", async () => {
    // Each visit starts an empty Editor; nothing waits for a player or a waveform to load.
    for (let round = 0; round < 3; ++round) {
      await click(driver, buttonWith("A fox running through snow"));
      await click(driver, buttonWith("An owl turning its head"));
      for (const label of ["Clip 1", "Clip 2", "Clip 1", "Clip 2"]) {
        await pageAnswers(driver);
        await click(driver, text(label, "span"));
      }
      await pageAnswers(driver);
      await openView(driver, "Vault");
      await openView(driver, "Editor");
      await find(driver, buttonWith("An owl turning its head"));
    }
  });

  await j.step("the first clip: player and waveform", async () => {
    await click(driver, buttonWith("A fox running through snow"));
    await find(driver, text("Clip 1", "span"));
    assert.equal(await (await find(driver, text("1 clip · 5s"))).getText(), "1 clip · 5s");
    await playerShows(driver, fox.filePath);
    await waveformDrawn(driver);
  });

  await j.step("the second clip swaps the player and the waveform", async () => {
    await click(driver, buttonWith("An owl turning its head"));
    await pageAnswers(driver);
    await find(driver, text("Clip 2", "span"));
    await find(driver, text("2 clips · 10s"));
    await playerShows(driver, owl.filePath);
    await waveformDrawn(driver);
  });

  await j.step("selecting back and forth keeps the page alive", async () => {
    for (const [label, clip] of [["Clip 1", fox], ["Clip 2", owl], ["Clip 1", fox]]) {
      await click(driver, text(label, "span"));
      await pageAnswers(driver);
      await playerShows(driver, clip.filePath);
    }
    await waveformDrawn(driver);
  });

  await j.step("trim with the sliders", async () => {
    const cards = await driver.findElements({ css: "[data-testid=timeline-clip]" });
    assert.equal(cards.length, 2);
    const [firstIn, firstOut] = await cards[0].findElements({ css: "input[type=range]" });
    const [secondIn] = await cards[1].findElements({ css: "input[type=range]" });
    await nudge(firstOut, -5);
    await nudge(secondIn, 10);
    assert.match(await cards[0].getText(), /Out: 4\.5s/);
    assert.match(await cards[1].getText(), /In: 1\.0s/);
    assert.equal(await valueOf(driver, firstIn), "0");
    assert.match(await cards[0].getText(), /4\.5s of 5\.0s/);
    assert.match(await cards[1].getText(), /4\.0s of 5\.0s/);
    await find(driver, text("2 clips · 9s"));
  });

  await j.step("export with a burned-in caption", async () => {
    await type(driver, placeholder("Project name"), "Fox and owl");
    await click(driver, checkbox("Enable on export"));
    await type(driver, placeholder("Text burned into the final video (meme style)"), "NIGHT SHIFT");
    await click(driver, button("top"));
    await click(driver, button("Export to Vault"));
    assert.equal((await toast(driver, "Exported with caption!", 60_000)).kind, "success");
  });

  await j.step("the export is in the vault and Create shows it", async () => {
    const rows = vaultRows(j.dirs.dataDir);
    assert.equal(rows.length, 3);
    const exported = rows.find((r) => r.tags === "edited");
    assert.ok(exported, JSON.stringify(rows));
    assert.equal(exported.prompt, "Fox and owl");
    assert.equal(exported.media_type, "video");
    assert.ok(existsSync(exported.file_path));
    const seconds = probeSeconds(exported.file_path);
    assert.ok(Math.abs(seconds - 8.5) < 0.35, `exported ${seconds} s`);

    await find(driver, buttonWith("▶ Generate Video"));
    await playerShows(driver, exported.file_path);
    const captionBox = await find(driver, placeholder("Write your caption…"));
    assert.equal(await valueOf(driver, captionBox), "NIGHT SHIFT");
  });
});

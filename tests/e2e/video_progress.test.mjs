// A video generation against the fake xAI service: its progress texts reach
// the page's listener as "video-progress" events, in order.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startFake } from "./lib/fakes.mjs";
import { invoke, keepScreenshot, startApp } from "./lib/harness.mjs";

// A real clip of the 15 seconds the fake service reports: the run keeps only
// a video whose picture runs the length reported for it.
function clipBase64() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "pixorra-clip-"));
  try {
    const clip = path.join(dir, "clip.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=15",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", clip]);
    return readFileSync(clip).toString("base64");
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe("video progress", () => {
  let fake;
  let app;
  before(async () => {
    fake = await startFake("fake_xai_server");
    app = await startApp({ env: { PIXORRA_XAI_ORIGIN: fake.origin } });
  });
  after(async () => {
    await app?.stop();
    fake?.stop();
  });
  afterEach(async (t) => {
    if (t.passed === false || t.error) await keepScreenshot(app?.driver, t.name);
  });

  test("a generation's texts reach every listener in order", async () => {
    const { driver } = app;
    await fake.script("POST", "/v1/videos/generations", [{ body: { request_id: "r1" } }]);
    await fake.script("GET", "/v1/videos/r1", [
      { body: { status: "done", video: { url: `${fake.origin}/files/clip.mp4`, duration: 15 } } },
    ]);
    await fake.script("GET", "/files/clip.mp4", [{ bodyBase64: clipBase64(), contentType: "video/mp4" }]);

    const saved = await invoke(driver, "save_secrets", { secrets: { xaiApiKey: "test-key" } });
    assert.deepEqual(saved, { ok: true, value: null });
    await driver.executeAsyncScript(`const done = arguments[0];
      window.__progress = [];
      window.__PIXORRA__.listen("video-progress", (e) => window.__progress.push(e.payload)).then(() => done());`);

    const options = {
      prompt: "a fox",
      aspectRatio: "16:9",
      duration: 15,
      resolution: "720p",
      sourceImagePath: null,
      userPrompt: "a fox",
    };
    const result = await invoke(driver, "generate_video", { options });
    assert.equal(result.ok, true, JSON.stringify(result));
    assert.equal(result.value.duration, 15);

    // Events are delivered on the window's main loop: wait until the last one arrived.
    await driver.wait(async () => (await driver.executeScript("return window.__progress.length")) >= 3, 10_000);
    assert.deepEqual(await driver.executeScript("return window.__progress"), [
      "Starting video generation\u2026",
      "Rendering video\u2026 (this may take several minutes)",
      "Downloading video\u2026",
    ]);
  });
});

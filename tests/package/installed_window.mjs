// The installed program in a real window: it loads its own page (the first-run
// screen, not a placeholder) and finds ffmpeg, with no build tree around.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { invoke, keepScreenshot, startApp } from "../e2e/lib/harness.mjs";

describe("the installed program", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });
  afterEach(async (t) => {
    if (t.passed === false || t.error) await keepScreenshot(app?.driver, `installed-${t.name}`);
  });

  test("opens its window on the first-run screen of the embedded page", async () => {
    const { driver } = app;
    assert.equal(await driver.getTitle(), "Pixorra");
    const shown = () =>
      driver.executeScript(
        "return [...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === 'Welcome to Pixorra' && h.getClientRects().length > 0)",
      );
    await driver.wait(shown, 20_000, "the first-run screen did not appear");
  });

  test("keeps its vault in the user's data directory", async () => {
    const answer = await invoke(app.driver, "get_app_data_path", {});
    assert.deepEqual(answer, { ok: true, value: path.join(app.dirs.data, "Pixorra") });
  });

  test("finds ffmpeg for the video commands", async () => {
    const clip = path.join(app.dirs.home, "clip.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=2",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", clip]);
    const answer = await invoke(app.driver, "probe_video_duration", { filePath: clip });
    assert.equal(answer.ok, true, answer.error);
    assert.ok(Math.abs(answer.value - 2) < 0.2, `duration ${answer.value}`);
  });
});

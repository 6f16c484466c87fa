// Large files and large answers in the real window: served as streams, handed
// over without the window's main loop holding them, and refused past the cap.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { closeSync, mkdirSync, openSync, writeFileSync, writeSync, ftruncateSync } from "node:fs";
import path from "node:path";
import { invoke, keepScreenshot, startApp } from "./lib/harness.mjs";

describe("large files", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });
  afterEach(async (t) => {
    if (t.passed === false || t.error) await keepScreenshot(app?.driver, t.name);
  });

  // A file larger than any memory, all holes but its first bytes: read whole,
  // it could never be answered.
  test("the asset protocol streams a file of 1 TiB", async () => {
    const { driver, dirs } = app;
    const file = path.join(dirs.dataDir, "media", "huge.png");
    mkdirSync(path.dirname(file), { recursive: true });
    const fd = openSync(file, "w");
    writeSync(fd, "MARKER-at-the-start");
    ftruncateSync(fd, 2 ** 40);
    closeSync(fd);
    const answer = await driver.executeAsyncScript(
      `const [file, done] = arguments;
       fetch("asset://localhost/" + encodeURIComponent(file)).then(async (response) => {
         const reader = response.body.getReader();
         const first = await reader.read();
         await reader.cancel();
         done({ status: response.status, start: new TextDecoder().decode(first.value.slice(0, 19)) });
       }, (error) => done({ error: String(error) }));`,
      file,
    );
    assert.deepEqual(answer, { status: 200, start: "MARKER-at-the-start" });
  });

  // Larger than the reply can carry without converting it on the main thread:
  // the bridge fetches it once from the page's own origin, and it arrives whole.
  test("a large answer arrives whole, fetched apart from the message reply", async () => {
    const { driver, dirs } = app;
    const bytes = randomBytes(3 * 1024 * 1024);
    const file = path.join(dirs.home, "Pictures", "large.png");
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, bytes);
    const answer = await driver.executeAsyncScript(
      `const [file, done] = arguments;
       const fetched = [];
       const original = window.fetch;
       window.fetch = (resource, options) => { fetched.push(String(resource)); return original(resource, options); };
       window.__PIXORRA__.invoke("read_image_as_data_url", { filePath: file }).then(
         (url) => { window.fetch = original; done({ url, fetched }); },
         (error) => { window.fetch = original; done({ error }); });`,
      file,
    );
    assert.equal(answer.error, undefined);
    assert.ok(answer.url === "data:image/png;base64," + bytes.toString("base64"), "the data URL differs");
    assert.ok(
      answer.fetched.length === 1 && answer.fetched[0].startsWith("/.reply/"),
      JSON.stringify(answer.fetched),
    );
  });

  test("a file above the data URL cap is refused with a clear text", async () => {
    const { driver, dirs } = app;
    const file = path.join(dirs.home, "Pictures", "too-large.png");
    mkdirSync(path.dirname(file), { recursive: true });
    const fd = openSync(file, "w");
    ftruncateSync(fd, 64 * 1024 * 1024 + 1);
    closeSync(fd);
    const answer = await invoke(driver, "read_image_as_data_url", { filePath: file });
    assert.deepEqual(answer, {
      ok: false,
      error: `IO error: ${file} is too large (67108865 bytes; the limit is 67108864 bytes)`,
      type: "string",
    });
  });
});

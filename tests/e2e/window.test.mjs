// The window, the page's schemes, the bridge and the plug-ins, in the real app.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { closeSync, ftruncateSync, mkdirSync, openSync, symlinkSync, writeFileSync, writeSync } from "node:fs";
import path from "node:path";
import { invoke, keepScreenshot, startApp, waitForPage } from "./lib/harness.mjs";

// A 1×1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

describe("the window", () => {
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

  test("opens at 1400×900, titled Pixorra, and will not shrink below 1100×700", async () => {
    const { driver } = app;
    assert.equal(await driver.getTitle(), "Pixorra");
    const rect = await driver.manage().window().getRect();
    assert.equal(rect.width, 1400);
    assert.equal(rect.height, 900);
    const shrunk = await driver.manage().window().setRect({ width: 600, height: 400 });
    assert.ok(shrunk.width >= 1100, `width ${shrunk.width}`);
    assert.ok(shrunk.height >= 700, `height ${shrunk.height}`);
    await driver.manage().window().setRect({ width: 1400, height: 900 });
  });

  test("invoke round-trips a command and rejects unknown names and bad arguments with one plain string", async () => {
    const { driver } = app;
    const unknown = await invoke(driver, "no_such_command", {});
    assert.deepEqual(unknown, { ok: false, error: "Command no_such_command not found", type: "string" });
    const refused = await invoke(driver, "plugin:window|set_title", { value: "x" });
    assert.equal(refused.error, "Command plugin:window|set_title not found");
    // A real command: its argument text before it runs, its AppError text after.
    const missing = await invoke(driver, "post_to_x", {});
    assert.deepEqual(missing, {
      ok: false,
      error: "invalid args `text` for command `post_to_x`: command post_to_x missing required key text",
      type: "string",
    });
    const notConnected = await invoke(driver, "get_x_user", {});
    assert.equal(notConnected.ok, false);
    assert.equal(notConnected.type, "string");
    assert.match(notConnected.error, /^Not authenticated: /);
    const bad = await invoke(driver, "plugin:opener|open_url", { url: 5 });
    assert.equal(bad.ok, false);
    assert.equal(bad.type, "string");
    assert.match(bad.error, /^invalid args `url` for command `plugin:opener\|open_url`: /);
  });

  test("the opener takes http, https, mailto and tel only", async () => {
    const { driver } = app;
    const file = await invoke(driver, "plugin:opener|open_url", { url: "file:///etc/passwd" });
    assert.equal(file.ok, false);
    assert.match(file.error, /^Not allowed to open url file:\/\/\/etc\/passwd/);
    assert.deepEqual(await invoke(driver, "plugin:opener|open_url", { url: "https://example.test/a" }), {
      ok: true,
      value: null,
    });
    // A link with target _blank goes to the opener, and the window stays put.
    await driver.executeScript(`
      const a = document.createElement("a");
      a.href = "https://example.test/blank"; a.target = "_blank"; a.id = "e2e-link"; a.textContent = "x";
      document.body.appendChild(a);`);
    await driver.executeScript("document.getElementById('e2e-link').click()");
    await driver.wait(async () => (await invoke(driver, "plugin:automation|opened_urls", {})).value.length === 2, 5000);
    const opened = await invoke(driver, "plugin:automation|opened_urls", {});
    assert.deepEqual(opened.value, ["https://example.test/a", "https://example.test/blank"]);
    assert.match(await driver.getCurrentUrl(), /^pixorra:\/\/localhost\//);
  });

  test("dialogs answer from the test queue and report a cancel as null", async () => {
    const { driver } = app;
    await invoke(driver, "plugin:automation|queue_dialog_answer", { answer: "/tmp/picked.png" });
    const picked = await driver.executeAsyncScript(`const done = arguments[0];
      window.__PIXORRA__.dialog.open({ multiple: false, filters: [{ name: "Images", extensions: ["png"] }] })
        .then(done, (e) => done("rejected: " + e));`);
    assert.equal(picked, "/tmp/picked.png");
    const cancelled = await driver.executeAsyncScript(`const done = arguments[0];
      window.__PIXORRA__.dialog.save({ defaultPath: "pixorra-vault-backup.zip" }).then(done, (e) => done("rejected: " + e));`);
    assert.equal(cancelled, null);
    const requests = await invoke(driver, "plugin:automation|dialog_requests", {});
    assert.deepEqual(
      requests.value.map((r) => r.kind),
      ["open", "save"],
    );
    assert.equal(requests.value[1].options.defaultPath, "pixorra-vault-backup.zip");
  });

  test("listen hands back an unsubscribe function", async () => {
    const { driver } = app;
    const result = await driver.executeAsyncScript(`const done = arguments[0];
      window.__PIXORRA__.listen("video-progress", () => {}).then((stop) => { stop(); done(typeof stop); },
        (e) => done("rejected: " + e));`);
    assert.equal(result, "function");
  });

  test("the policy refuses a web font and an unlisted fetch", async () => {
    const { driver } = app;
    // Answers once the fetch has settled and both violations were reported, or
    // after 10 s with what was seen by then.
    const violations = await driver.executeAsyncScript(`const done = arguments[0];
      const seen = [];
      let outcome = null;
      const finish = () => done({ seen, outcome });
      const limit = setTimeout(finish, 10000);
      const check = () => {
        const both = ["style-src", "connect-src"].every((d) => seen.some((s) => s.startsWith(d)));
        if (outcome !== null && both) {
          clearTimeout(limit);
          finish();
        }
      };
      document.addEventListener("securitypolicyviolation", (e) => {
        seen.push(e.violatedDirective);
        check();
      });
      const link = document.createElement("link");
      link.rel = "stylesheet"; link.href = "https://fonts.example.test/css2?family=Inter";
      document.head.appendChild(link);
      fetch("https://unlisted.example.test/data").then(() => "loaded", () => "refused").then((settled) => {
        outcome = settled;
        check();
      });`);
    assert.equal(violations.outcome, "refused");
    assert.ok(violations.seen.some((d) => d.startsWith("style-src")), JSON.stringify(violations.seen));
    assert.ok(violations.seen.some((d) => d.startsWith("connect-src")), JSON.stringify(violations.seen));
  });

  test("the asset protocol loads an image of the data directory but nothing in ~/.ssh", async () => {
    const { driver, dirs } = app;
    const inData = path.join(dirs.dataDir, "media", "e2e image.png");
    const inSsh = path.join(dirs.home, ".ssh", "id.png");
    const linked = path.join(dirs.home, "Pictures", "innocent.png");
    for (const file of [inData, inSsh]) {
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, PNG);
    }
    mkdirSync(path.dirname(linked), { recursive: true });
    symlinkSync(inSsh, linked);
    const load = (file) =>
      driver.executeAsyncScript(
        `const [file, done] = arguments;
         const img = new Image();
         img.onload = () => done("loaded"); img.onerror = () => done("refused");
         img.src = "asset://localhost/" + encodeURIComponent(file);`,
        file,
      );
    assert.equal(await load(inData), "loaded");
    assert.equal(await load(inSsh), "refused");
    assert.equal(await load(linked), "refused");
  });

  test("a local MP4 plays and seeks through the media server", async () => {
    const { driver, dirs } = app;
    const clip = path.join(dirs.dataDir, "media", "two minutes.mp4");
    mkdirSync(path.dirname(clip), { recursive: true });
    execFileSync("ffmpeg", [
      "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc=duration=120:size=160x120:rate=5",
      "-f", "lavfi", "-i", "sine=frequency=440:duration=120",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-b:a", "32k", "-movflags", "+faststart", "-shortest", clip,
    ]);
    const outcome = await driver.executeAsyncScript(
      `const [file, done] = arguments;
       const video = document.createElement("video");
       video.muted = true; video.preload = "auto";
       const fail = (what) => done({ error: what + " " + (video.error ? video.error.message || video.error.code : "") });
       video.onerror = () => fail("error");
       video.onloadedmetadata = () => {
         const duration = video.duration;
         video.onseeked = () => done({ src: video.currentSrc, duration, time: video.currentTime });
         video.currentTime = 100;
       };
       video.src = window.__PIXORRA__.convertFileSrc(file);
       document.body.appendChild(video);
       setTimeout(() => fail("timeout"), 25000);`,
      clip,
    );
    assert.equal(outcome.error, undefined, JSON.stringify(outcome));
    assert.match(outcome.src, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32,}\/%2F/);
    assert.ok(Math.abs(outcome.duration - 120) < 1, `duration ${outcome.duration}`);
    assert.ok(Math.abs(outcome.time - 100) < 1, `time ${outcome.time}`);
  });

  test("the stored theme applies before the page's own scripts run", async () => {
    const { driver } = app;
    await driver.executeScript("localStorage.setItem('pxq-theme', 'dark')");
    await driver.navigate().refresh();
    await waitForPage(driver);
    assert.equal(await driver.executeScript("return document.documentElement.dataset.theme"), "dark");
    assert.equal(await driver.executeScript("return document.documentElement.classList.contains('dark')"), true);
    await driver.executeScript("localStorage.setItem('pxq-theme', 'light')");
    await driver.navigate().refresh();
    await waitForPage(driver);
    assert.equal(await driver.executeScript("return document.documentElement.dataset.theme"), "light");
  });

  // A file larger than any memory, all holes but its first bytes: read whole,
  // it could never be answered. While it streams, the window still answers.
  test("the asset protocol streams a file of 1 TiB while commands are answered", async () => {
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
         // Some megabytes in, with the answer still far from its end, a command is answered.
         let streamed = first.value.length;
         while (streamed < 8 * 1024 * 1024) {
           const part = await reader.read();
           if (part.done) break;
           streamed += part.value.length;
         }
         const dataPath = await window.__PIXORRA__.invoke("get_app_data_path", {});
         const more = await reader.read();
         await reader.cancel();
         done({ status: response.status, start: new TextDecoder().decode(first.value.slice(0, 19)),
                answered: typeof dataPath === "string" && dataPath.length > 0, stillStreaming: !more.done });
       }).catch((error) => done({ error: String(error) }));`,
      file,
    );
    assert.deepEqual(answer, { status: 200, start: "MARKER-at-the-start", answered: true, stillStreaming: true });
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

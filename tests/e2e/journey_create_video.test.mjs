// Create, video: a short generation whose progress texts show on the button
// while it runs; the finished video is selected and plays from the media server.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import path from "node:path";
import { journey } from "./lib/journey.mjs";
import { makeClip, vaultRows } from "./lib/media.mjs";
import { button, click, find, placeholder, toast, type, waitFor } from "./lib/page.mjs";

// Records every text the generate button shows, with whether it refused clicks then.
const WATCH_BUTTON = `
  const target = arguments[0];
  window.__e2eButtonTexts = [];
  const note = () => {
    const text = target.innerText.trim();
    const disabled = target.disabled || target.getAttribute("aria-disabled") === "true";
    const last = window.__e2eButtonTexts.at(-1);
    if (!last || last.text !== text || last.disabled !== disabled) {
      window.__e2eButtonTexts.push({ text, disabled });
    }
  };
  new MutationObserver(note).observe(target, { subtree: true, childList: true, characterData: true, attributes: true });
  note();`;

journey("create video: scripted progress on the button, the result selected and playing", { withKey: true }, async (j) => {
  const { driver } = j;

  await j.step("video mode, a prompt and a length", async () => {
    await click(driver, button("Video"));
    await type(driver, placeholder("Describe your meme or visual…"), "a fox leaping over a log");
    await click(driver, button("5s"));
    await find(driver, button("▶ Generate Video"));
  });

  await j.step("the generation shows its progress and selects the video", async () => {
    const clip = makeClip(path.join(j.dirs.root, "fixtures", "render.mp4"), { seconds: 5 });
    const url = await j.fakes.xai.serveFile("render.mp4", clip, "video/mp4");
    await j.fakes.xai.script("POST", "/v1/videos/generations", [{ body: { request_id: "r1" } }]);
    await j.fakes.xai.script("GET", "/v1/videos/r1", [
      { body: { status: "pending", progress: 40 } },
      { body: { status: "done", video: { url, duration: 5 } } },
    ]);
    const generate = await find(driver, button("▶ Generate Video"));
    await driver.executeScript(WATCH_BUTTON, generate);
    await generate.click();
    assert.equal((await toast(driver, "Video generated!", 60_000)).kind, "success");

    const shown = await driver.executeScript("return window.__e2eButtonTexts");
    const expected = [
      /^Generating 5s clip \(trim to 5s\)…$/,
      /^Generating short clip \(will trim to 5s\)…$/,
      /^Rendering video… \(this may take several minutes\)$/,
      // The back end's "(0 min elapsed)" reads the page's own count, in seconds below a minute.
      /^Rendering… 40% \(\d+ s elapsed\)$/,
      /^Downloading video…$/,
    ];
    let at = 1; // [0] is the idle label
    for (const pattern of expected) {
      const found = shown.findIndex((s, i) => i >= at && pattern.test(s.text));
      assert.ok(found >= 0, `${pattern} not shown in order: ${JSON.stringify(shown)}`);
      assert.equal(shown[found].disabled, true, `enabled while showing ${shown[found].text}`);
      at = found + 1;
    }
    assert.deepEqual(shown.at(-1), { text: "▶ Generate Video", disabled: false });

    const [start] = (await j.fakes.xai.requests()).filter((r) => r.path === "/v1/videos/generations");
    const body = JSON.parse(start.body);
    assert.equal(body.duration, 5);
    assert.match(body.prompt, /^Create a SHORT 5-second video\. .* Scene: a fox leaping over a log$/);
  });

  await j.step("the vault holds the video", async () => {
    const [row] = vaultRows(j.dirs.dataDir);
    assert.equal(row.media_type, "video");
    assert.equal(row.duration, 5);
    assert.ok(existsSync(row.file_path) && existsSync(row.thumbnail_path));
  });

  await j.step("the selected video plays through the media server", async () => {
    const [row] = vaultRows(j.dirs.dataDir);
    const played = await waitFor(
      driver,
      () =>
        driver.executeAsyncScript(
          `const [file, done] = arguments;
           const video = document.querySelector('video[preload=metadata]');
           if (!video || !video.currentSrc.endsWith('/' + encodeURIComponent(file))) return done(false);
           video.muted = true;
           video.play().then(
             () => {
               const check = () => video.readyState === HTMLMediaElement.HAVE_ENOUGH_DATA && video.currentTime > 0
                 ? done({ src: video.currentSrc, readyState: video.readyState }) : setTimeout(check, 100);
               check();
             },
             (e) => done({ error: String(e) }));`,
          row.file_path,
        ),
      "the selected video never played",
      30_000,
    );
    assert.equal(played.error, undefined, JSON.stringify(played));
    assert.match(played.src, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32,}\/%2F/);
  });

  await j.step("an extension the service answers with no video tells what stays", async () => {
    const media = path.join(j.dirs.dataDir, "media");
    const before = readdirSync(media);
    await click(driver, button("30s"));
    const clip = makeClip(path.join(j.dirs.root, "fixtures", "opening.mp4"), { seconds: 15 });
    const url = await j.fakes.xai.serveFile("opening.mp4", clip, "video/mp4");
    const page = await j.fakes.xai.serveFile("continuation.mp4", Buffer.from("<html>busy</html>"), "video/mp4");
    await j.fakes.xai.script("POST", "/v1/videos/generations", [{ body: { request_id: "r2" } }]);
    await j.fakes.xai.script("GET", "/v1/videos/r2", [{ body: { status: "done", video: { url, duration: 15 } } }]);
    await j.fakes.xai.script("POST", "/v1/videos/extensions", [{ body: { request_id: "e2" } }]);
    await j.fakes.xai.script("GET", "/v1/videos/e2", [{ body: { status: "done", video: { url: page, duration: 10 } } }]);
    await click(driver, button("▶ Generate Video"));

    const text =
      "Segment 2 could not be added: the continuation the service sent could not be read — ffmpeg found no video " +
      "in it. The video made before it stays in the media folder and was not added to the vault.";
    assert.equal((await toast(driver, text, 120_000)).kind, "error");
    await find(driver, button("▶ Generate Video"));
    const kept = readdirSync(media).filter((name) => !before.includes(name));
    assert.equal(kept.length, 1, `the opening clip stays: ${kept}`);
    assert.equal(vaultRows(j.dirs.dataDir).length, 1, "no vault item for the failed run");
  });
});

// A large file streamed into the page while the page calls a quick command over
// and over: how long the calls wait behind the transfer. Shared by the test and
// the window benchmark.
import { closeSync, ftruncateSync, openSync } from "node:fs";

// A sparse file of `mib` MiB (read as zeros, costing no disk).
export function makeLargeFile(file, mib) {
  const fd = openSync(file, "w");
  ftruncateSync(fd, mib * 1024 * 1024);
  closeSync(fd);
}

// A page expression for the address `file` is loaded from: the window's asset
// scheme (images) or the media server (video and audio).
export const SCHEMES = {
  asset: (file) => JSON.stringify(`asset://localhost/${encodeURIComponent(file)}`),
  media: (file) => `window.__PIXORRA__.convertFileSrc(${JSON.stringify(file)})`,
};

// In the page: fetches `url` and reads the body to its end while calling
// get_app_data_path one call after another (each a frame apart); with no `url`
// it only calls for `idleMs`. Answers { bytes, ms, trips: [ms...] } or { error }.
const STREAM_AND_CALL = `
  const [url, idleMs, done] = arguments;
  const bridge = window.__PIXORRA__;
  let streaming = true;
  let bytes = 0;
  let error = null;
  const start = performance.now();
  const reading = url === null
    ? new Promise((resolve) => setTimeout(() => { streaming = false; resolve(); }, idleMs))
    : (async () => {
        const answer = await fetch(url);
        if (!answer.ok) throw new Error("status " + answer.status);
        const reader = answer.body.getReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          bytes += value.length;
        }
      })().catch((e) => { error = String(e); }).finally(() => { streaming = false; });
  (async () => {
    const trips = [];
    while (streaming) {
      const sent = performance.now();
      await bridge.invoke("get_app_data_path", {});
      trips.push(performance.now() - sent);
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    await reading;
    done(error ? { error } : { bytes, ms: performance.now() - start, trips });
  })();`;

// Runs the probe in the page through `driver`; `url` is a page expression (see
// SCHEMES) or null for the idle reference.
export async function streamWhileCalling(driver, urlExpression, { idleMs = 2000, limitMs = 300_000 } = {}) {
  await driver.manage().setTimeouts({ script: limitMs });
  const url = urlExpression === null ? null : await driver.executeScript(`return ${urlExpression};`);
  return driver.executeAsyncScript(STREAM_AND_CALL, url, idleMs);
}

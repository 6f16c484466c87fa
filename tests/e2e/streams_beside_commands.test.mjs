// A large file streaming into the page (an image through the window's asset
// scheme, a video through the media server) never holds up the page's calls:
// each answers within a bound far under the seconds such a transfer once cost.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { keepScreenshot, startApp } from "./lib/harness.mjs";
import { SCHEMES, makeLargeFile, streamWhileCalling } from "./lib/stream_probe.mjs";

const FILE_MIB = 300;
// Generous for a loaded CI machine; the stall this guards against was 8 s and more.
const BOUND_MS = 1500;

describe("streams beside commands", () => {
  let app;
  let file;
  before(async () => {
    app = await startApp();
    file = path.join(app.dirs.home, "large.bin");
    makeLargeFile(file, FILE_MIB);
  });
  after(async () => {
    await app?.stop();
  });
  afterEach(async (t) => {
    if (t.passed === false || t.error) await keepScreenshot(app?.driver, t.name);
  });

  for (const scheme of ["asset", "media"]) {
    test(`calls answer within ${BOUND_MS} ms while ${FILE_MIB} MiB stream through the ${scheme} scheme`, async (t) => {
      const result = await streamWhileCalling(app.driver, SCHEMES[scheme](file));
      assert.equal(result.error, undefined, result.error);
      assert.equal(result.bytes, FILE_MIB * 1024 * 1024);
      assert.ok(result.trips.length >= 3, `only ${result.trips.length} calls in ${result.ms} ms`);
      const longest = Math.max(...result.trips);
      t.diagnostic(`${result.trips.length} calls in ${Math.round(result.ms)} ms, the longest ${Math.round(longest)} ms`);
      assert.ok(longest < BOUND_MS, `a call waited ${Math.round(longest)} ms (${result.trips.length} calls)`);
    });
  }
});

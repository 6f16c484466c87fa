// Command round trips in the real window while a large file streams into the page,
// driven through WebKitWebDriver with the end-to-end harness. Each round, in turn: the
// idle reference (the same calls with nothing streaming, for as long as the last
// stream took), a 300 MiB file through the asset scheme, the same through the media
// server. Prints one line per sample, "sample <measure> <value>":
//   <side>-median    the median round trip of get_app_data_path (ms)
//   <side>-longest   the longest round trip (ms)
//   <scheme>-rate    the transfer's rate (MiB/s)
//   node measure.mjs <rounds> [<MiB>]
import path from "node:path";
import { startApp } from "../../tests/e2e/lib/harness.mjs";
import { SCHEMES, makeLargeFile, streamWhileCalling } from "../../tests/e2e/lib/stream_probe.mjs";

const rounds = Number(process.argv[2] ?? 3);
const mib = Number(process.argv[3] ?? 300);
if (!(rounds > 0) || !(mib > 0)) {
  console.error("usage: measure.mjs <rounds> [<MiB>]");
  process.exit(2);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const app = await startApp();
const file = path.join(app.dirs.home, "large.bin");
makeLargeFile(file, mib);
try {
  let idleMs = 5000;
  // One untimed turn first, so every timed one finds the same warm caches.
  for (let round = 0; round <= rounds; round++) {
    const results = {};
    for (const side of ["idle", "asset", "media"]) {
      const result = await streamWhileCalling(app.driver, side === "idle" ? null : SCHEMES[side](file), { idleMs });
      if (result.error) throw new Error(`${side}: ${result.error}`);
      if (side !== "idle" && result.bytes !== mib * 1024 * 1024) throw new Error(`${side}: ${result.bytes} bytes`);
      results[side] = result;
    }
    idleMs = Math.round(results.asset.ms);
    if (round === 0) continue;
    for (const [side, result] of Object.entries(results)) {
      console.log(`sample ${side}-median ${median(result.trips).toFixed(2)}`);
      console.log(`sample ${side}-longest ${Math.max(...result.trips).toFixed(2)}`);
      if (side !== "idle") console.log(`sample ${side}-rate ${(mib / (result.ms / 1000)).toFixed(2)}`);
    }
    console.error(
      `round ${round}: ` +
        Object.entries(results)
          .map(([side, r]) => `${side} ${r.trips.length} calls, longest ${Math.max(...r.trips).toFixed(0)} ms`)
          .join("; "),
    );
  }
} finally {
  await app.stop();
}

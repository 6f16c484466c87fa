// Small real media files made with ffmpeg, and what the back end stored:
// the vault's rows (read with the sqlite3 tool) and file checks.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
}

// A PNG of one colour (an ffmpeg colour name or 0xRRGGBB).
export function makePng(file, colour, size = "256x256") {
  mkdirSync(path.dirname(file), { recursive: true });
  ffmpeg(["-f", "lavfi", "-i", `color=c=${colour}:s=${size}`, "-frames:v", "1", file]);
  return readFileSync(file);
}

// An H.264/AAC MP4 with a moving test picture and a tone, ready to stream.
export function makeClip(file, { seconds = 4, frequency = 440, size = "320x240" } = {}) {
  mkdirSync(path.dirname(file), { recursive: true });
  ffmpeg([
    "-f", "lavfi", "-i", `testsrc=duration=${seconds}:size=${size}:rate=15`,
    "-f", "lavfi", "-i", `sine=frequency=${frequency}:duration=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
    "-c:a", "aac", "-b:a", "48k", "-movflags", "+faststart", "-shortest", file,
  ]);
  return readFileSync(file);
}

// The length of a media file in seconds, as ffprobe reads it.
export function probeSeconds(file) {
  const out = execFileSync("ffprobe", [
    "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", file,
  ]);
  return Number(String(out).trim());
}

export function sha256(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

// The vault's items, newest first, with the database's own column names.
export function vaultRows(dataDir) {
  const out = execFileSync(
    "sqlite3",
    ["-json", path.join(dataDir, "vault.db"), "SELECT * FROM vault_items ORDER BY created_at DESC"],
    { encoding: "utf8" },
  );
  return out.trim() === "" ? [] : JSON.parse(out);
}

// The sums of the usage log by operation.
export function usageCounts(dataDir) {
  const out = execFileSync(
    "sqlite3",
    ["-json", path.join(dataDir, "vault.db"), "SELECT operation, SUM(count) AS n FROM usage_log GROUP BY operation"],
    { encoding: "utf8" },
  );
  return Object.fromEntries((out.trim() === "" ? [] : JSON.parse(out)).map((r) => [r.operation, r.n]));
}

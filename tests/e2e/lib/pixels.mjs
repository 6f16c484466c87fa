// The window's pixels as drawn: a screenshot decoded with ffmpeg, and the WCAG contrast
// ratio between two colours, for what only the drawing shows (a focus ring, a native control).
import { execFileSync } from "node:child_process";
import { withTimeout } from "./harness.mjs";

/** The window's screenshot as { width, height, at(x, y) → [r, g, b] }. */
export async function screenshotPixels(driver) {
  const png = Buffer.from(await withTimeout(driver.takeScreenshot(), 10_000, "screenshot"), "base64");
  // The size is in the PNG's header chunk.
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const rgb = execFileSync(
    "ffmpeg",
    ["-hide_banner", "-loglevel", "error", "-f", "png_pipe", "-i", "pipe:0", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"],
    { input: png, maxBuffer: 1 << 28 },
  );
  return {
    width,
    height,
    at(x, y) {
      const i = (Math.round(y) * width + Math.round(x)) * 3;
      return [rgb[i], rgb[i + 1], rgb[i + 2]];
    },
  };
}

function luminance([r, g, b]) {
  const lin = (c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** The contrast ratio of two colours, 1 to 21. */
export function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

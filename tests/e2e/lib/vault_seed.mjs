// A large vault written straight into vault.db before the app starts, for the tests
// and the benchmark that need thousands of items. Row n (0 = oldest) is created n
// minutes after a fixed start, so the grid lists them n = count-1 first.
import { execFileSync } from "node:child_process";
import { linkSync, mkdirSync } from "node:fs";
import path from "node:path";
import { By, until } from "selenium-webdriver";
import { makeUserDirs, startApp } from "./harness.mjs";

// Every `rareEvery`-th row has "zebra" in its prompt; every row has a "c" somewhere.
export const SEED_PROMPT = (n, rareEvery = 1000) =>
  `item ${n} ${n % rareEvery === 0 ? "a zebra" : "a cat"} on a ${["red", "blue", "green", "gold"][n % 4]} field`;

// The rows whose preview rules differ, just after the newest (1 = the newest, which has a
// thumbnail like all the others): 2 a video without a thumbnail (placeholder), 3 an image
// whose thumbnail file is gone (silent failure), 4 an image without a thumbnail (previewed
// from its file).
export const SPECIAL_FROM_NEWEST = { videoNoThumb: 2, missingThumb: 3, noThumb: 4 };

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
}

// Four pictures of one colour each: quick to make and to draw.
function solidPictures(media) {
  return ["red", "navy", "orange", "teal"].map((colour, i) => {
    const file = path.join(media, `pool-${i}.jpg`);
    ffmpeg("-f", "lavfi", "-i", `color=c=${colour}:size=320x320`, "-frames:v", "1", file);
    return file;
  });
}

// 48 pictures like the app's thumbnails: JPEGs whose longer side is 320 pixels, square,
// wide and tall, full of detail and grain as photographs are (15–40 KB each).
function variedPictures(media) {
  const kinds = [
    ["square", "mandelbrot=size=320x320:rate=25:end_scale=0.01:end_pts=16"],
    ["wide", "life=size=320x180:rate=25:mold=10:ratio=0.3:death_color=#2b4a6f:life_color=#f6d365,gblur=sigma=1.5"],
    ["tall", "testsrc2=size=180x320:rate=7,hue=H=t"],
  ];
  const pool = [];
  for (const [name, source] of kinds) {
    const pattern = path.join(media, `pool-${name}-%02d.jpg`);
    ffmpeg("-f", "lavfi", "-i", `${source},noise=alls=10:allf=t`, "-frames:v", "16", "-q:v", "5", pattern);
    for (let i = 1; i <= 16; i++) pool.push(pattern.replace("%02d", String(i).padStart(2, "0")));
  }
  return pool;
}

/**
 * Writes `count` rows and their files under `dataDir` (the app's data directory). Each row
 * has its own thumbnail path (a hard link to one of a pool of pictures, `thumbnails`:
 * "solid" or "varied"), so no two cards share a URL the web view could cache. Answers the
 * prompts, oldest first.
 */
export function seedVault(dataDir, count, { rareEvery = 1000, thumbnails = "solid" } = {}) {
  const media = path.join(dataDir, "media");
  const thumbs = path.join(dataDir, "thumbnails");
  mkdirSync(media, { recursive: true });
  mkdirSync(thumbs, { recursive: true });
  const pool = thumbnails === "varied" ? variedPictures(media) : solidPictures(media);
  const special = (n) => {
    const fromNewest = count - n;
    return Object.entries(SPECIAL_FROM_NEWEST).find(([, at]) => at === fromNewest)?.[0] ?? null;
  };
  const rows = [];
  const prompts = [];
  for (let n = 0; n < count; n++) {
    const kind = special(n);
    const id = `seed-${String(n).padStart(7, "0")}`;
    const file = kind === "videoNoThumb" ? path.join(media, `${id}.mp4`) : pool[n % pool.length];
    let thumb = path.join(thumbs, `${id}_thumb.jpg`);
    if (kind === "videoNoThumb" || kind === "noThumb") thumb = null;
    else if (kind !== "missingThumb") linkSync(pool[n % pool.length], thumb);
    const created = new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString().replace("Z", "+00:00");
    const prompt = SEED_PROMPT(n, rareEvery);
    prompts.push(prompt);
    const q = (v) => (v === null ? "NULL" : `'${String(v).replaceAll("'", "''")}'`);
    rows.push(
      `(${q(id)},${q(prompt)},NULL,${q(file)},${q(thumb)},${q(kind === "videoNoThumb" ? "video" : "image")},` +
        `'1:1',0,0,NULL,${q(created)})`,
    );
  }
  const sql = [
    "CREATE TABLE IF NOT EXISTS vault_items (id TEXT PRIMARY KEY, prompt TEXT NOT NULL, caption TEXT,",
    " file_path TEXT NOT NULL, thumbnail_path TEXT, media_type TEXT NOT NULL DEFAULT 'image', aspect_ratio TEXT,",
    " is_favorite INTEGER NOT NULL DEFAULT 0, is_template INTEGER NOT NULL DEFAULT 0, tags TEXT,",
    " created_at TEXT NOT NULL);",
    "BEGIN;",
  ];
  for (let i = 0; i < rows.length; i += 500) {
    sql.push(
      "INSERT INTO vault_items (id, prompt, caption, file_path, thumbnail_path, media_type, aspect_ratio," +
        ` is_favorite, is_template, tags, created_at) VALUES ${rows.slice(i, i + 500).join(",")};`,
    );
  }
  sql.push("COMMIT;");
  execFileSync("sqlite3", [path.join(dataDir, "vault.db")], { input: sql.join("\n"), maxBuffer: 1 << 30 });
  return prompts;
}

/**
 * Starts the app on the user directories `dirs` (a vault seeded there) at 1400×900 and
 * passes the first-run key prompt when it shows. Nothing reaches xAI; its origin points at
 * a closed local port all the same. Answers the app once the main layout is there.
 */
export async function startOnVault(dirs) {
  const app = await startApp({ dirs, env: { PIXORRA_XAI_ORIGIN: "http://127.0.0.1:9" } });
  try {
    const { driver } = app;
    await driver.manage().window().setRect({ width: 1400, height: 900 });
    const first = await driver.wait(until.elementLocated(By.css("#xai-key, nav")), 30_000);
    if ((await first.getAttribute("id")) === "xai-key") {
      await first.sendKeys("xai-test-key");
      await driver.findElement(By.xpath("//button[normalize-space(.)='Save & Continue']")).click();
      await driver.wait(until.elementLocated(By.css("nav")), 30_000);
    }
  } catch (error) {
    await app.stop();
    throw error;
  }
  return app;
}

/** Seeds a vault of `count` items and starts the app on it (startOnVault). Answers the app and the prompts, oldest first. */
export async function startWithVault(count, options) {
  const dirs = makeUserDirs();
  const prompts = seedVault(dirs.dataDir, count, options);
  return { app: await startOnVault(dirs), prompts };
}

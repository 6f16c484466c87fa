// One running program per user: a second start while the first restores a
// backup brings the first window to the front and ends, touching nothing; the
// first finishes its restore and keeps saving.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, realpathSync, writeSync } from "node:fs";
import path from "node:path";
import { invoke, keepScreenshot, startApp } from "./lib/harness.mjs";

const BIG_FILE_MIB = 160;

// The environment of the running app (its session bus, display and folders):
// what a second start from the same desktop session would have.
function environmentOf(app) {
  const executable = realpathSync(process.env.PIXORRA_APP);
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const group = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[2]);
      if (group !== app.processGroup || realpathSync(`/proc/${entry}/exe`) !== executable) continue;
      const pairs = readFileSync(`/proc/${entry}/environ`, "utf8").split("\0").filter(Boolean);
      return Object.fromEntries(pairs.map((pair) => [pair.slice(0, pair.indexOf("=")), pair.slice(pair.indexOf("=") + 1)]));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  throw new Error("the running app was not found");
}

function runSecond(env, ms) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.PIXORRA_APP, [], { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the second start was still running after ${ms} ms: ${stderr}`));
    }, ms);
    child.on("error", reject);
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr });
    });
  });
}

test("a second start during a restore brings the first window forward and ends, touching nothing", async (t) => {
  const app = await startApp();
  const { driver, dirs } = app;
  try {
    // A vault large enough that the restore is still writing when the second start comes.
    const media = path.join(dirs.dataDir, "media");
    mkdirSync(media, { recursive: true });
    const big = openSync(path.join(media, "big.mp4"), "w");
    for (let i = 0; i < BIG_FILE_MIB; i++) writeSync(big, randomBytes(1 << 20));
    closeSync(big);
    const saved = await invoke(driver, "save_to_vault", {
      request: { prompt: "in the archive", filePath: "/nowhere.png", isFavorite: false },
    });
    assert.equal(saved.ok, true, saved.error);
    const archive = path.join(dirs.root, "vault.zip");
    await driver.manage().setTimeouts({ script: 300_000 });
    const exported = await invoke(driver, "export_vault_backup_cmd", { destinationPath: archive });
    assert.equal(exported.ok, true, exported.error);

    const work = path.join(dirs.dataDir, ".restore-in-progress");
    await driver.executeScript(
      `window.__restore = window.__PIXORRA__.invoke("import_vault_backup_cmd", { sourcePath: arguments[0] })
         .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));`,
      archive,
    );
    await driver.wait(() => existsSync(work), 60_000, "the restore did not begin");

    const second = await runSecond(environmentOf(app), 30_000);
    assert.deepEqual([second.code, second.signal], [0, null], second.stderr);
    assert.match(second.stderr, /Pixorra is already running: its window was brought to the front/);
    await driver.wait(
      async () => (await invoke(driver, "plugin:automation|window_presented", {})).value === 1,
      10_000,
      "the first window was not brought to the front",
    );

    const restored = await driver.executeAsyncScript("const done = arguments[0]; window.__restore.then(done);");
    assert.deepEqual(restored, { ok: true, value: null });
    assert.equal(existsSync(work), false);
    const after = await invoke(driver, "save_to_vault", {
      request: { prompt: "after the restore", filePath: "/nowhere.png", isFavorite: false },
    });
    assert.equal(after.ok, true, after.error);
    const listed = await invoke(driver, "list_vault_items", { favoritesOnly: false });
    assert.deepEqual(listed.value.map((item) => item.prompt).sort(), ["after the restore", "in the archive"]);
  } catch (error) {
    await keepScreenshot(driver, t.name);
    throw error;
  } finally {
    await app.stop();
  }
});

// Closing the window while a write is under way: the program finishes the
// write before it ends, and what it wrote is whole.
import { test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, statSync, writeSync } from "node:fs";
import path from "node:path";
import { invoke, makeUserDirs, startApp } from "./lib/harness.mjs";

const BIG_FILE_MIB = 160;

async function waitFor(condition, ms, what) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Whether the process has ended (a zombie that its parent has not reaped yet counts).
function exited(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").split(") ").at(-1).startsWith("Z");
  } catch {
    return true;
  }
}

test("closing the window during a backup export or a restore waits for it to finish", async () => {
  const dirs = makeUserDirs();
  const media = path.join(dirs.dataDir, "media");
  mkdirSync(media, { recursive: true });
  // Incompressible, so that the export is still writing when the window closes.
  const big = openSync(path.join(media, "big.mp4"), "w");
  for (let i = 0; i < BIG_FILE_MIB; i++) writeSync(big, randomBytes(1 << 20));
  closeSync(big);

  const app = await startApp({ dirs });
  const pid = app.sessionPid();
  const exportsDir = path.join(dirs.root, "exports");
  const destination = path.join(exportsDir, "vault backup.zip");
  try {
    const saved = await invoke(app.driver, "save_to_vault", {
      request: { prompt: "kept through the close", filePath: "/nowhere.png", isFavorite: false },
    });
    assert.equal(saved.ok, true, saved.error);
    // Started, not awaited: the window closes while it runs.
    await app.driver.executeScript(
      `window.__PIXORRA__.invoke("export_vault_backup_cmd", { destinationPath: arguments[0] }); return true;`,
      destination,
    );
    await waitFor(
      () => existsSync(exportsDir) && readdirSync(exportsDir).some((name) => statSync(path.join(exportsDir, name)).size > 0),
      60_000,
      "the export to begin writing",
    );
    assert.equal(existsSync(destination), false, "the export finished before the window closed");
    // Closed a moment after this script has answered, as the user would close it.
    await app.driver.executeScript(
      `setTimeout(() => window.__PIXORRA__.invoke("plugin:automation|close_window", {}), 200); return true;`,
    );
    await waitFor(() => exited(pid), 300_000, "the program and its session to end");
  } finally {
    await app.stop().catch(() => {});
  }
  assert.deepEqual(readdirSync(exportsDir), ["vault backup.zip"]);

  // The archive is whole: a restore from it, closed while it extracts, also
  // finishes before the program ends.
  const second = await startApp();
  const secondPid = second.sessionPid();
  const workDir = path.join(second.dirs.dataDir, ".restore-in-progress");
  try {
    const saved = await invoke(second.driver, "save_to_vault", {
      request: { prompt: "replaced by the restore", filePath: "/nowhere.png", isFavorite: false },
    });
    assert.equal(saved.ok, true, saved.error);
    await second.driver.executeScript(
      `window.__PIXORRA__.invoke("import_vault_backup_cmd", { sourcePath: arguments[0] }); return true;`,
      destination,
    );
    await waitFor(() => existsSync(path.join(workDir, "media")), 60_000, "the restore to begin extracting");
    await second.driver.executeScript(
      `setTimeout(() => window.__PIXORRA__.invoke("plugin:automation|close_window", {}), 200); return true;`,
    );
    await waitFor(() => exited(secondPid), 300_000, "the program and its session to end");
  } finally {
    await second.stop().catch(() => {});
  }
  assert.equal(existsSync(workDir), false, "the restore left its work folder");

  const third = await startApp({ dirs: second.dirs });
  try {
    const listed = await invoke(third.driver, "list_vault_items", { favoritesOnly: false });
    assert.deepEqual(
      listed.value.map((item) => item.prompt),
      ["kept through the close"],
    );
    assert.equal(statSync(path.join(third.dirs.dataDir, "media", "big.mp4")).size, BIG_FILE_MIB << 20);
  } finally {
    await third.stop();
  }
});

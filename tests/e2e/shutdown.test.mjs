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

// Starts `command` without waiting for its answer, waits until it has begun,
// closes the window as the user would while it still runs, and waits for the
// program to end.
async function closeWhileRunning(app, command, args, { begun, running, what }) {
  const pid = app.sessionPid();
  await app.driver.executeScript(`window.__PIXORRA__.invoke(arguments[0], arguments[1]); return true;`, command, args);
  await waitFor(begun, 60_000, `the ${what} to begin`);
  assert.equal(running(), true, `the ${what} finished before the window closed`);
  // Closed a moment after this script has answered.
  await app.driver.executeScript(
    `setTimeout(() => window.__PIXORRA__.invoke("plugin:automation|close_window", {}), 200); return true;`,
  );
  await waitFor(() => exited(pid), 300_000, "the program and its session to end");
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
  const exportsDir = path.join(dirs.root, "exports");
  const destination = path.join(exportsDir, "vault backup.zip");
  try {
    const saved = await invoke(app.driver, "save_to_vault", {
      request: { prompt: "kept through the close", filePath: "/nowhere.png", isFavorite: false },
    });
    assert.equal(saved.ok, true, saved.error);
    await closeWhileRunning(app, "export_vault_backup_cmd", { destinationPath: destination }, {
      begun: () =>
        existsSync(exportsDir) && readdirSync(exportsDir).some((name) => statSync(path.join(exportsDir, name)).size > 0),
      running: () => !existsSync(destination),
      what: "export",
    });
  } finally {
    await app.stop().catch(() => {});
  }
  assert.deepEqual(readdirSync(exportsDir), ["vault backup.zip"]);

  // The archive is whole: a restore from it, closed while it extracts, also
  // finishes before the program ends.
  const second = await startApp();
  const workDir = path.join(second.dirs.dataDir, ".restore-in-progress");
  try {
    const saved = await invoke(second.driver, "save_to_vault", {
      request: { prompt: "replaced by the restore", filePath: "/nowhere.png", isFavorite: false },
    });
    assert.equal(saved.ok, true, saved.error);
    await closeWhileRunning(second, "import_vault_backup_cmd", { sourcePath: destination }, {
      begun: () => existsSync(path.join(workDir, "media")),
      running: () => existsSync(workDir),
      what: "restore",
    });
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

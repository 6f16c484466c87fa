// A damaged vault.db is set aside and an empty vault opens in its place: the user
// is told over the window, with the file set aside and the copy to go back to,
// at every start until the message is closed; never silently.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, openSync, readdirSync, writeSync, closeSync } from "node:fs";
import path from "node:path";
import { invoke, keepScreenshot, makeUserDirs, startApp } from "./lib/harness.mjs";

const shown = async (driver) => (await invoke(driver, "plugin:automation|shown_message", {})).value;
const press = (driver, label) => invoke(driver, "plugin:automation|press_message_button", { label });

test("a damaged vault is told over the window until the user closes the message", async (t) => {
  const dirs = makeUserDirs();
  const database = path.join(dirs.dataDir, "vault.db");
  const copyDir = path.join(dirs.dataDir, "pre_import_backup_20250101_000000");
  const copy = path.join(copyDir, "vault.db");

  // A vault with an item, its copy from before a restore, then the vault damaged.
  let app = await startApp({ dirs });
  try {
    const saved = await invoke(app.driver, "save_to_vault", {
      request: { prompt: "kept in the copy", filePath: "/nowhere.png", isFavorite: false },
    });
    assert.equal(saved.ok, true, saved.error);
  } finally {
    await app.stop();
  }
  mkdirSync(copyDir);
  execFileSync("sqlite3", [database, `.backup '${copy}'`]);
  const file = openSync(database, "r+");
  writeSync(file, Buffer.alloc(4096, "x"), 0, 4096, 0);
  closeSync(file);

  // A start without a display (from a terminal, say) sets it aside and says so there only.
  const headless = spawnSync(process.env.PIXORRA_APP, [], {
    env: {
      PATH: process.env.PATH,
      HOME: dirs.home,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      XDG_CACHE_HOME: dirs.cache,
      XDG_RUNTIME_DIR: dirs.runtime,
    },
    encoding: "utf8",
    timeout: 60_000,
  });
  assert.equal(headless.status, 101, headless.stderr);
  assert.match(headless.stderr, /Your vault could not be opened: The vault database was damaged/);
  const kept = readdirSync(dirs.dataDir).filter((name) => /^vault\.db\.damaged-[^.]*$/.test(name));
  assert.equal(kept.length, 1, readdirSync(dirs.dataDir).join(", "));
  const keptPath = path.join(dirs.dataDir, kept[0]);

  // The next start in the window tells it, over an empty vault.
  app = await startApp({ dirs });
  try {
    const message = await shown(app.driver);
    assert.equal(message.title, "Your vault could not be opened");
    assert.ok(message.text.includes(`It was set aside as ${keptPath}, and Pixorra started with an empty vault.`), message.text);
    assert.ok(
      message.text.includes(`The newest copy made before a restore is ${copy}. To go back to it, quit Pixorra, copy it to ${database}`),
      message.text,
    );
    assert.deepEqual(message.buttons, ["Open data folder", "Close"]);
    const listed = await invoke(app.driver, "list_vault_items", { favoritesOnly: false });
    assert.deepEqual(listed.value, []);

    // The folder opens and the message stays, with its names, until it is closed.
    assert.deepEqual(await press(app.driver, "Open data folder"), { ok: true, value: null });
    assert.deepEqual((await invoke(app.driver, "plugin:automation|opened_urls", {})).value, [dirs.dataDir]);
    assert.deepEqual(await shown(app.driver), message);
    assert.deepEqual(await press(app.driver, "Close"), { ok: true, value: null });
    assert.equal(await shown(app.driver), null);
  } catch (error) {
    await keepScreenshot(app.driver, t.name);
    throw error;
  } finally {
    await app.stop();
  }

  // Told once: the start after that opens the vault without a word, the damaged file still kept.
  app = await startApp({ dirs });
  try {
    assert.equal(await shown(app.driver), null);
    assert.equal(existsSync(keptPath), true);
  } finally {
    await app.stop();
  }
});

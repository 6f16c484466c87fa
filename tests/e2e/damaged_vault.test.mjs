// A damaged vault.db is set aside and an empty vault opens in its place: the user
// is told over the window, with the file set aside and the copy to go back to,
// at every start until the message is closed; never silently. A vault that is
// only changed in ways that leave Pixorra's saves as they were stays in use.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, openSync, readdirSync, writeSync, closeSync } from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { invoke, keepScreenshot, makeUserDirs, startApp } from "./lib/harness.mjs";
import { journey, openView } from "./lib/journey.mjs";
import { waitFor } from "./lib/page.mjs";
import { seedImages } from "./lib/seed.mjs";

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

// SQLite's ANALYZE (run by any database tool) leaves tables of SQLite's own in
// the vault; they change nothing Pixorra saves or reads, so the next start keeps
// the vault, with no message, and the user sees the items as before.
journey("an analysed vault opens with its items", { withKey: true }, async (j) => {
  const database = path.join(j.dirs.dataDir, "vault.db");
  await j.step("two stored images", () =>
    seedImages(j, [
      { prompt: "A red fox in snow", colour: "red" },
      { prompt: "An owl at night", colour: "navy" },
    ]),
  );
  await j.step("ANALYZE run by the sqlite3 tool", () => {
    execFileSync("sqlite3", [database, "ANALYZE;"]);
    const tables = execFileSync("sqlite3", [database, "SELECT name FROM sqlite_master WHERE name LIKE 'sqlite_stat%';"]);
    assert.match(tables.toString(), /sqlite_stat1/);
  });
  await j.restart();
  await j.step("no message, and the Vault lists both items", async () => {
    assert.equal(await shown(j.driver), null);
    assert.deepEqual(
      readdirSync(j.dirs.dataDir).filter((name) => name.includes(".damaged-")),
      [],
    );
    await openView(j.driver, "Vault");
    await waitFor(
      j.driver,
      async () => {
        const cards = await j.driver.findElements(By.css("[data-testid=vault-card] p.text-sm"));
        const prompts = await Promise.all(cards.map((card) => card.getText()));
        return JSON.stringify(prompts) === JSON.stringify(["An owl at night", "A red fox in snow"]);
      },
      "the Vault never listed the two items",
    );
  });
});

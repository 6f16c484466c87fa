// Under automation every "open this address / folder" goes to the recording
// opener ("plugin:automation|opened_urls"): no xdg-open is started, and the
// tests act on what was opened.
// ctest: RESOURCE_LOCK oauth_port
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { invoke, keepScreenshot, makeUserDirs, startApp } from "./lib/harness.mjs";

describe("openers under automation", () => {
  let app;
  let started;
  before(async () => {
    // An xdg-open first on PATH that would leave a mark if anything started it.
    const dirs = makeUserDirs();
    const bin = path.join(dirs.root, "bin");
    started = path.join(dirs.root, "xdg-open-started");
    mkdirSync(bin);
    writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${started}'\n`);
    chmodSync(path.join(bin, "xdg-open"), 0o755);
    app = await startApp({ dirs, env: { PATH: `${bin}:${process.env.PATH}` } });
  });
  after(async () => {
    await app?.stop();
  });
  afterEach(async (t) => {
    if (t.passed === false || t.error) await keepScreenshot(app?.driver, t.name);
  });

  const opened = async () => (await invoke(app.driver, "plugin:automation|opened_urls", {})).value;

  test("Open data folder records the data directory", async () => {
    const revealed = await invoke(app.driver, "reveal_vault_data_folder", {});
    assert.deepEqual(revealed, { ok: true, value: null });
    assert.deepEqual(await opened(), [app.dirs.dataDir]);
    assert.equal(existsSync(started), false);
  });

  test("connecting X records the authorisation page, and the test plays the browser", async () => {
    const { driver } = app;
    const saved = await invoke(driver, "save_secrets", { secrets: { xClientId: "client-123" } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await driver.executeScript(`window.__connect = window.__PIXORRA__.invoke("connect_x_account", {}).then(
      (value) => ({ ok: true, value }), (error) => ({ ok: false, error, type: typeof error }));`);

    let page;
    await driver.wait(async () => {
      page = (await opened()).find((url) => url.startsWith("https://x.com/i/oauth2/authorize?"));
      return page !== undefined;
    }, 10_000);
    const query = new URL(page).searchParams;
    assert.equal(query.get("client_id"), "client-123");
    // The user comes back with another attempt's state: the connect refuses it.
    const callback = new URL(query.get("redirect_uri"));
    assert.equal(callback.hostname, "127.0.0.1");
    callback.search = new URLSearchParams({ state: "another attempt", code: "c" }).toString();
    await fetch(callback);

    const outcome = await driver.executeAsyncScript("const done = arguments[0]; window.__connect.then(done);");
    assert.deepEqual(outcome, { ok: false, error: "API error: OAuth state mismatch", type: "string" });
    assert.equal(existsSync(started), false);
  });
});

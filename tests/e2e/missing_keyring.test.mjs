// A desktop without a keyring: instead of the bus's own text and a Retry that
// cannot help, the window says what is missing and what to do, with the whole
// text behind "Copy details". Once a keyring runs, Retry goes on to the
// first-run screen and a key is saved. Without a session bus at all the window
// says that instead.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { By, Key } from "selenium-webdriver";
import { keepScreenshot, lineOf, makeUserDirs, startApp } from "./lib/harness.mjs";
import { API_KEY } from "./lib/journey.mjs";
import { button, click, find, placeholder, text, type, valueOf, waitFor, waitForText } from "./lib/page.mjs";

const BUS_SCRIPT = fileURLToPath(new URL("../support/keyring_without_unlock.sh", import.meta.url));
const NO_SERVICE = "Pixorra keeps your keys in a keyring, and none is running on this desktop.";
const NO_BUS = "Pixorra keeps your keys in a keyring, which it reaches over your desktop's session bus (D-Bus)";

// A private session bus on which no keyring runs and none can be started.
async function busWithoutKeyring(dirs) {
  const dir = path.join(dirs.root, "bus");
  mkdirSync(dir);
  const bus = spawn("bash", [BUS_SCRIPT, "absent", dir], { stdio: ["pipe", "pipe", "inherit"] });
  const address = await lineOf(bus.stdout, (l) => l.startsWith("unix:"), 20_000, "the session bus", bus);
  return { address, end: () => bus.stdin.end() };
}

// A keyring started on that bus, as the user would after installing one.
async function startKeyring(dirs, address) {
  const env = {
    PATH: process.env.PATH,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_RUNTIME_DIR: dirs.runtime,
    DBUS_SESSION_BUS_ADDRESS: address,
  };
  const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env,
    stdio: ["pipe", "ignore", "ignore"],
  });
  daemon.stdin.end("throwaway");
  const owned = () =>
    execFileSync(
      "dbus-send",
      ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
      { env, encoding: "utf8" },
    ).includes("boolean true");
  const deadline = Date.now() + 20_000;
  while (!owned()) {
    if (daemon.exitCode !== null || Date.now() > deadline) {
      daemon.kill("SIGKILL");
      throw new Error(`the keyring did not take its name on the bus (exit ${daemon.exitCode})`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return daemon;
}

// The page's text as the user reads it.
const pageText = (driver) => driver.executeScript("return document.body.innerText");

// What "Copy details" put on the clipboard, pasted where the user would paste it.
async function pastedInto(driver, field) {
  const box = await find(driver, field);
  await box.clear();
  await box.click();
  await box.sendKeys(Key.chord(Key.CONTROL, "v"));
  return waitFor(driver, async () => (await valueOf(driver, box)) || false, "nothing was pasted");
}

test("a bus without a keyring is told in words; Retry goes on once a keyring runs", async (t) => {
  const dirs = makeUserDirs();
  const bus = await busWithoutKeyring(dirs);
  let app;
  let keyring;
  try {
    app = await startApp({ dirs, keyringSession: false, env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const { driver } = app;
    await waitForText(driver, NO_SERVICE, 20_000);
    const shown = await pageText(driver);
    assert.match(shown, /Install one and start it \(on Debian: sudo apt install gnome-keyring\), then log out and back in/);
    assert.ok(!shown.includes("org.freedesktop.secrets"), shown);
    await keepScreenshot(driver, "missing-keyring-words");
    await click(driver, button("Copy details"));
    await find(driver, button("Copied"));

    keyring = await startKeyring(dirs, bus.address);
    await click(driver, button("Retry"));
    await find(driver, text("Welcome to Pixorra", "h1"), 20_000);
    // The whole text was kept for a bug report, GLib's own words in it.
    assert.equal(
      await pastedInto(driver, placeholder("For confidential apps")),
      "IO error: No keyring is running: nothing on the session bus provides the Secret Service " +
        "(The name org.freedesktop.secrets was not provided by any .service files)",
    );
    await (await find(driver, placeholder("For confidential apps"))).clear();
    await type(driver, By.id("xai-key"), API_KEY);
    await click(driver, button("Save & Continue"));
    await find(driver, button("✦ Create"), 20_000);
  } catch (error) {
    await keepScreenshot(app?.driver, t.name);
    throw error;
  } finally {
    await app?.stop();
    keyring?.kill();
    bus.end();
  }
});

test("no session bus at all is told in words, the whole text behind Copy details", async (t) => {
  const dirs = makeUserDirs();
  const app = await startApp({
    dirs,
    keyringSession: false,
    env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(dirs.runtime, "no-session-bus")}` },
  });
  try {
    const { driver } = app;
    await waitForText(driver, NO_BUS, 20_000);
    const shown = await pageText(driver);
    assert.match(shown, /Start Pixorra from your desktop\. If you did, install the session bus and a keyring/);
    assert.ok(!shown.includes("Could not connect"), shown);
    await click(driver, button("Copy details"));
    await find(driver, button("Copied"));
    await find(driver, button("Retry"));
  } catch (error) {
    await keepScreenshot(app.driver, t.name);
    throw error;
  } finally {
    await app.stop();
  }
});

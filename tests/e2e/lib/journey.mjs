// One user journey: a fresh start of the app against fresh fake xAI and X
// services, named steps, and a screenshot (plus the page's text) kept under
// the step's name when one fails.
import { test } from "node:test";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { By } from "selenium-webdriver";
import { startFakeServices } from "./fakes.mjs";
import { invoke, keepScreenshot, makeUserDirs, startApp, waitForPage, withTimeout } from "./harness.mjs";
import { button, click, find, recordToasts, text, themeShown, waitFor } from "./page.mjs";

export const API_KEY = "xai-e2e-key";
// The X application the fake X service expects.
export const X_CLIENT_ID = "client-123";

// A stand-in "xdg-open" first on the app's PATH that only records its
// arguments: every address goes through the app's own opener, which records
// it under automation, so anything found here was started around it.
function installOpenerStub(dirs) {
  const bin = path.join(dirs.root, "bin");
  mkdirSync(bin, { recursive: true });
  const record = path.join(dirs.root, "xdg-open.log");
  writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${record}'\n`);
  chmodSync(path.join(bin, "xdg-open"), 0o755);
  return { bin, record };
}

function keepPageText(driver, name) {
  const dir = process.env.PIXORRA_E2E_ARTIFACTS;
  if (!dir || !driver) return Promise.resolve();
  return withTimeout(driver.executeScript("return document.body.innerText"), 10_000, "reading the page")
    .then((text) => writeFileSync(path.join(dir, `${name.replace(/[^A-Za-z0-9_.-]+/g, "_")}.txt`), text))
    .catch(() => {});
}

// Runs `body(j)` as one test. `j` holds the driver, the user's directories,
// the fakes, `step(name, fn)`, `restart()` and the helpers below.
// options: withKey (store an xAI key and open the main layout first), timeout, env (more
// of the app's environment, over the fakes' addresses).
export function journey(name, options, body) {
  test(name, { timeout: options.timeout ?? 300_000 }, async () => {
    const fakes = await startFakeServices();
    const dirs = makeUserDirs();
    const opener = installOpenerStub(dirs);
    let env = { ...fakes.env, ...options.env, PATH: `${opener.bin}:${process.env.PATH}` };
    let app = null;
    let current = "starting the app";
    const j = {
      fakes,
      dirs,
      get driver() {
        return app.driver;
      },
      // A step that hangs (a frozen page answers nothing) fails after `timeoutMs`.
      async step(label, fn, timeoutMs = 120_000) {
        current = label;
        return withTimeout(fn(), timeoutMs, "the step");
      },
      // Ends the app and starts it again on the same directories, with `more` environment.
      async restart(more = {}) {
        env = { ...env, ...more };
        await app.stop();
        app = null;
        app = await startApp({ env, dirs });
        await recordToasts(app.driver);
      },
      invoke: (cmd, args = {}) => invoke(app.driver, cmd, args),
      // Every address the app handed to its opener, in order.
      async openedAddresses() {
        const recorded = await invoke(app.driver, "plugin:automation|opened_urls", {});
        if (!recorded.ok) throw new Error(`opened_urls: ${recorded.error}`);
        return recorded.value;
      },
      // Plays the browser for an X authorisation the app has opened: loads the
      // fake's page, whose redirect reaches the app's loopback callback.
      async approveXAuthorisation() {
        const page = await waitFor(
          app.driver,
          async () => (await j.openedAddresses()).find((a) => a.startsWith(fakes.env.PIXORRA_X_AUTHORIZE_URL)),
          "the app never opened the X authorisation page",
          20_000,
        );
        const answer = await fetch(page, { redirect: "follow" });
        if (!answer.ok) throw new Error(`the loopback callback answered ${answer.status}`);
        return page;
      },
    };
    try {
      app = await startApp({ env, dirs });
      await recordToasts(app.driver);
      if (options.withKey) {
        current = "storing the xAI key";
        const saved = await j.invoke("save_secrets", { secrets: { xaiApiKey: API_KEY } });
        if (!saved.ok) throw new Error(`save_secrets: ${saved.error}`);
        await app.driver.navigate().refresh();
        await waitForPage(app.driver);
        await recordToasts(app.driver);
        await find(app.driver, button("✦ Create"), 20_000);
      }
      await body(j);
      current = "checking that nothing opened around the opener";
      if (existsSync(opener.record)) throw new Error(`xdg-open was started: ${readFileSync(opener.record, "utf8")}`);
    } catch (error) {
      const label = `${name} - ${current}`;
      await keepScreenshot(app?.driver, label);
      await keepPageText(app?.driver, label);
      error.message = `[${current}] ${error.message}`;
      throw error;
    } finally {
      await app?.stop().catch(() => {});
      fakes.stop();
    }
  });
}

// Opens a view through the sidebar ("Create", "Vault", "Editor", "Help", "Settings").
const ICONS = { Create: "✦", Vault: "◈", Editor: "▶", Help: "?", Settings: "⚙" };
export const navItem = (label) => button(`${ICONS[label]} ${label}`);
export async function openView(driver, label) {
  await click(driver, navItem(label));
}

// Chooses the theme ("light" or "dark") as a user does: Settings → Appearance.
export async function chooseTheme(driver, theme) {
  await openView(driver, "Settings");
  // Its sections arrive with their loads, the brand kit's last: its fields grow
  // above the theme buttons, so a click before they came could land where the
  // button no longer is. Click once they stand still.
  await find(driver, text("Usage Tracker", "h3"), 20_000);
  await find(driver, By.css("input[aria-label='Brand / channel name']"), 20_000);
  await click(driver, button(theme === "dark" ? "☾ Dark" : "☀ Light"));
  await themeShown(driver, theme);
}

// Starts the real app under WebKitWebDriver for one test file and gives the
// tests a driver plus small helpers for the page bridge.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, chmodSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { WebDriver, Capabilities } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";

const SESSION_TIMEOUT_MS = 60_000;
// Each app session gets its own session bus and keyring, kept with its data.
const KEYRING_SESSION = fileURLToPath(new URL("../../support/keyring_session.sh", import.meta.url));

// Ends WebKitWebDriver and everything it started (the app and its web
// processes share its process group), also when the app hangs.
function killDriver(child, signal = "SIGTERM") {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
}

function groupAlive(child) {
  try {
    process.kill(-child.pid, 0);
    return true;
  } catch {
    return false;
  }
}

// After the session closed the app: ends the driver alone and lets the app's
// own processes finish as they would for a user (WebKit writes the page's
// storage as it shuts down), then ends whatever is left.
async function endDriverGracefully(child, graceMs = 10_000) {
  try {
    process.kill(child.pid, "SIGTERM");
  } catch {
    // already gone
  }
  const deadline = Date.now() + graceMs;
  while (groupAlive(child) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  killDriver(child, "SIGKILL");
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForDriver(url, child) {
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const answer = await fetch(`${url}/status`);
      if (answer.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

export function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Fresh HOME and XDG directories for one app session, below the private HOME
// that run.sh set up. The keyring lives in the data directory, so a restart on
// the same directories finds the secrets stored before.
export function makeUserDirs() {
  const root = mkdtempSync(path.join(process.env.HOME ?? "/tmp", "session-"));
  const dirs = {
    root,
    home: path.join(root, "home"),
    data: path.join(root, "home", ".local", "share"),
    config: path.join(root, "home", ".config"),
    cache: path.join(root, "home", ".cache"),
    runtime: path.join(root, "runtime"),
  };
  for (const dir of [dirs.home, dirs.data, dirs.config, dirs.cache]) mkdirSync(dir, { recursive: true });
  mkdirSync(dirs.runtime, { mode: 0o700 });
  dirs.dataDir = path.join(dirs.data, "Pixorra");
  return dirs;
}

// Resolves with the first line of `stream` that `matches`; rejects after `ms`,
// or when `child` (if given) ends first.
export function lineOf(stream, matches, ms, what, child = null) {
  return new Promise((resolve, reject) => {
    let buffer = "";
    const timer = setTimeout(() => reject(new Error(`${what}: no such line within ${ms} ms; got ${buffer}`)), ms);
    child?.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${what}: the app ended (${code}) without it; got ${buffer}`));
    });
    stream.on("data", (chunk) => {
      buffer += chunk;
      const line = buffer.split("\n").find((l) => matches(l));
      if (line !== undefined) {
        clearTimeout(timer);
        resolve(line);
      }
    });
  });
}

// Starts WebKitWebDriver and a session whose browser is the app (with
// "--automation"), run through a wrapper that sets the session's environment.
// `app` replaces the executable (a test's stand-in); a session that is not up
// within `sessionTimeoutMs` fails, and the driver and the app are ended. With
// `keyringSession` false the app runs on the session bus that `env` names (or
// none) instead of one of its own with a keyring.
export async function startApp({
  env = {},
  dirs = makeUserDirs(),
  app = process.env.PIXORRA_APP,
  sessionTimeoutMs = SESSION_TIMEOUT_MS,
  keyringSession = true,
} = {}) {
  if (!app) throw new Error("PIXORRA_APP is not set (run through run.sh)");
  const environment = {
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    ...env,
  };
  const wrapper = path.join(dirs.root, "pixorra-wrapper.sh");
  const exports = Object.entries(environment)
    .map(([key, value]) => `export ${key}='${String(value).replaceAll("'", "'\\''")}'`)
    .join("\n");
  // The wrapper leaves its process id beside it: exec keeps it through the
  // session that runs the app, which ends when the app has ended.
  const pidFile = path.join(dirs.root, "session.pid");
  const session = keyringSession ? `'${KEYRING_SESSION}' ` : "";
  writeFileSync(wrapper, `#!/bin/sh\n${exports}\necho $$ > '${pidFile}'\nexec ${session}'${app}' "$@"\n`);
  chmodSync(wrapper, 0o755);

  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: ["ignore", "inherit", "inherit"],
    detached: true,
  });
  let driver;
  let sessionUp = false;
  try {
    await waitForDriver(url, driverProcess);
    const capabilities = new Capabilities({
      "webkitgtk:browserOptions": { binary: wrapper, args: ["--automation"] },
    });
    // createSession answers the driver at once; its session is the promise to wait for.
    driver = WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
    await withTimeout(driver.getSession(), sessionTimeoutMs, "new WebDriver session");
    sessionUp = true;
    await driver.manage().setTimeouts({ script: 30_000, pageLoad: 30_000 });
    await waitForPage(driver);
  } catch (error) {
    if (sessionUp) await withTimeout(driver.quit(), 10_000, "ending the session").catch(() => {});
    else driver?.getSession().catch(() => {});  // it fails once the driver is gone
    killDriver(driverProcess, "SIGKILL");
    throw error;
  }
  return {
    driver,
    dirs,
    // The app and its web processes run in the driver's process group.
    processGroup: driverProcess.pid,
    // The process id of the app's session (see the wrapper above).
    sessionPid() {
      return Number(readFileSync(pidFile, "utf8").trim());
    },
    async stop() {
      try {
        await withTimeout(driver.quit(), 20_000, "ending the session");
      } catch (error) {
        killDriver(driverProcess, "SIGKILL");
        throw error;
      }
      await endDriverGracefully(driverProcess);
    },
  };
}

// Waits until the document has loaded and the bridge is present.
export async function waitForPage(driver) {
  // Scripts fail while a navigation is under way: keep asking.
  await driver.wait(
    async () =>
      driver
        .executeScript("return document.readyState === 'complete' && typeof window.__PIXORRA__ === 'object'")
        .catch(() => false),
    20_000,
  );
}

// Calls window.__PIXORRA__.invoke in the page; answers {ok, value} or
// {ok: false, error, type} where type is the rejection's typeof.
export function invoke(driver, cmd, args) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__PIXORRA__.invoke(cmd, args).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error, type: typeof error }));`,
    cmd,
    args,
  );
}

// Keeps a screenshot of the window when a test failed.
export async function keepScreenshot(driver, name) {
  const dir = process.env.PIXORRA_E2E_ARTIFACTS;
  if (!dir || !driver) return;
  try {
    const png = await withTimeout(driver.takeScreenshot(), 10_000, "screenshot");
    writeFileSync(path.join(dir, `${name.replace(/[^A-Za-z0-9_.-]+/g, "_")}.png`), png, "base64");
  } catch {
    // the window may be gone
  }
}

// A start that cannot go on says so in a small window, in words (what, and
// what to do), besides its report on standard error and status 101: a user who
// started Pixorra from the menu sees no terminal. Under --automation the
// window tells the test what it shows once it is on screen, and a line on
// standard input presses its button, as the user would.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { chmodSync, chownSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { lineOf, makeUserDirs } from "./lib/harness.mjs";

const SHOWN = "start failure window: ";

function exited(child, ms) {
  return new Promise((resolve, reject) => {
    if (child.exitCode !== null) return resolve(child.exitCode);
    const timer = setTimeout(() => reject(new Error(`the app was still running ${ms} ms after its window closed`)), ms);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

function environment(dirs, extra = {}) {
  return {
    PATH: process.env.PATH,
    DISPLAY: process.env.DISPLAY,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    ...extra,
  };
}

// The data folder held by another Pixorra the session bus cannot tell of
// (another session, or none): flock(1) holds the lock the program takes.
async function holdDataFolder(dirs) {
  mkdirSync(dirs.dataDir, { recursive: true });
  const holder = spawn("flock", ["--exclusive", dirs.dataDir, "-c", "echo held; exec cat"], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  await lineOf(holder.stdout, (l) => l === "held", 10_000, "the lock holder");
  return () => holder.stdin.end();
}

// Root passes over file modes: a program it runs held to them, as a user is.
const HELD_TO_FILE_MODES =
  process.getuid() === 0
    ? ["setpriv", "--inh-caps=-dac_override,-dac_read_search,-fowner", "--bounding-set=-dac_override,-dac_read_search,-fowner"]
    : [];

// A vault in a data folder that belongs to another user: readable, but nothing in it can be
// written. A start without a display (as from a terminal) makes the vault first.
function vaultOfAnotherUser(dirs) {
  const made = spawnSync(process.env.PIXORRA_APP, [], {
    env: { ...environment(dirs), DISPLAY: "" },
    encoding: "utf8",
    timeout: 60_000,
  });
  assert.ok(existsSync(path.join(dirs.dataDir, "vault.db")), made.stderr);
  chmodSync(dirs.dataDir, 0o755);
  if (process.getuid() === 0) chownSync(dirs.dataDir, 65534, 65534);
  else chmodSync(dirs.dataDir, 0o555);
  return () => chmodSync(dirs.dataDir, 0o755);
}

const cases = [
  {
    name: "a vault that cannot be written",
    lay: vaultOfAnotherUser,
    env: () => ({}),
    runner: HELD_TO_FILE_MODES,
    title: "Pixorra cannot write to your vault",
    text: (dirs) =>
      `Pixorra can read the vault in ${dirs.dataDir} but cannot change it (Database error: attempt to write a ` +
      `readonly database). Nothing you generated could be saved`,
    report: () => `failed to init database: Database("attempt to write a readonly database")`,
  },
  {
    name: "the data folder in use by another Pixorra",
    lay: holdDataFolder,
    env: () => ({}),
    title: "Pixorra is already running",
    text: (dirs) => `Another Pixorra is using your vault in ${dirs.dataDir}`,
    report: (dirs) => `failed to lock the data folder: Other("${dirs.dataDir} is in use by another running Pixorra")`,
  },
  {
    name: "a data folder that cannot be made",
    lay: (dirs) => {
      writeFileSync(path.join(dirs.root, "blocked"), "a file where the data home belongs");
      return () => {};
    },
    env: (dirs) => ({ XDG_DATA_HOME: path.join(dirs.root, "blocked") }),
    title: "Pixorra could not find its data folder",
    text: () => "Check that your home folder exists",
    report: () => "failed to get app data dir: Io(",
  },
];

for (const c of cases) {
  test(`a start that fails on ${c.name} says so in a window, then ends with 101`, async () => {
    const dirs = makeUserDirs();
    const release = await c.lay(dirs);
    const [command, ...args] = [...(c.runner ?? []), process.env.PIXORRA_APP, "--automation"];
    const child = spawn(command, args, {
      env: environment(dirs, c.env(dirs)),
      stdio: ["pipe", "ignore", "pipe"],
    });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    try {
      const line = await lineOf(child.stderr, (l) => l.startsWith(SHOWN), 60_000, "the failure window", child);
      const shown = JSON.parse(line.slice(SHOWN.length));
      assert.equal(shown.title, c.title);
      assert.ok(shown.text.includes(c.text(dirs)), shown.text);
      assert.deepEqual(shown.buttons, ["Close"]);
      // On the display, titled for the program, while the user reads it.
      const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
      assert.match(tree, /"Pixorra": \(/);

      child.stdin.write("Close\n");
      assert.equal(await exited(child, 30_000), 101, stderr);
      assert.ok(stderr.includes("thread 'main' failed at src/lib.cpp:"), stderr);
      assert.ok(stderr.includes(c.report(dirs)), stderr);
    } finally {
      if (child.exitCode === null) child.kill("SIGKILL");
      release();
    }
  });
}

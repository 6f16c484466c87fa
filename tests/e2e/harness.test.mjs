// The harness itself: an app that never comes up must fail its session within
// the time-out instead of holding up the whole run.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync, chmodSync } from "node:fs";
import path from "node:path";
import { invoke, makeUserDirs, startApp } from "./lib/harness.mjs";

function alive(pid) {
  const stat = `/proc/${pid}/stat`;
  if (!existsSync(stat)) return false;
  // A zombie has ended; it only waits to be reaped.
  return !/^\d+ \(.*\) Z /.test(readFileSync(stat, "utf8"));
}

test("a session whose app never starts fails within the time-out, and the app is ended", async () => {
  const dirs = makeUserDirs();
  const pidFile = path.join(dirs.root, "stand-in.pid");
  const standIn = path.join(dirs.root, "never-starts.sh");
  writeFileSync(standIn, `#!/bin/sh\necho $$ > '${pidFile}'\nexec sleep 300\n`);
  chmodSync(standIn, 0o755);

  const started = Date.now();
  await assert.rejects(startApp({ dirs, app: standIn, sessionTimeoutMs: 3000 }), /new WebDriver session timed out after 3000 ms/);
  assert.ok(Date.now() - started < 20_000, `took ${Date.now() - started} ms`);

  assert.ok(existsSync(pidFile), "the stand-in was started");
  const pid = Number(readFileSync(pidFile, "utf8"));
  const deadline = Date.now() + 5000;
  while (alive(pid) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.equal(alive(pid), false, "the stand-in app still runs");
});

// (The journeys restart the app on the same directories and find their secrets.)
test("app sessions keep their secrets apart", async () => {
  let app = await startApp();
  try {
    assert.deepEqual(await invoke(app.driver, "save_secrets", { secrets: { xaiApiKey: "xai-first" } }), {
      ok: true,
      value: null,
    });
  } finally {
    await app.stop();
  }
  app = await startApp();
  try {
    const status = await invoke(app.driver, "get_setup_status", {});
    assert.equal(status.value.hasXaiKey, false, "a fresh session sees another session's key");
  } finally {
    await app.stop();
  }
});

// When the page's web process dies (WebKit itself crashed, or the system ended
// it), the window loads the page again in a new one instead of staying blank.
// WebDriver ends its session when the page crashes, so the test watches the
// processes: the killed one is replaced and the app lives on. (The web process
// shrugs off a SIGSEGV sent from outside, so it is killed outright.)
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { startApp } from "./lib/harness.mjs";

// Processes of the group, by a pattern of their command lines.
function processes(group, pattern) {
  try {
    return execFileSync("pgrep", ["-g", String(group), "-f", pattern], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe("a crashed web process", () => {
  let app;
  after(async () => {
    // The session is gone with the crashed page; stop() then ends the rest.
    await app?.stop().catch(() => {});
  });

  test("is replaced by a new one and the app lives on", async () => {
    app = await startApp();
    const [killed, ...others] = processes(app.processGroup, "^[^ ]*/WebKitWebProcess ");
    assert.ok(killed !== undefined && others.length === 0, "expected one web process");
    const [window] = processes(app.processGroup, "^[^ ]*/pixorra --automation");
    assert.ok(window !== undefined, "the app's process was not found");
    process.kill(killed, "SIGKILL");

    let replacement = [];
    for (let waited = 0; waited < 20_000 && replacement.length === 0; waited += 250) {
      await sleep(250);
      replacement = processes(app.processGroup, "^[^ ]*/WebKitWebProcess ").filter((pid) => pid !== killed);
    }
    assert.equal(replacement.length, 1, "no new web process loaded the page");
    assert.deepEqual(processes(app.processGroup, "^[^ ]*/pixorra --automation"), [window]);
  });
});

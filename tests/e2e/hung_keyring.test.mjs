// A keyring that stops answering holds up only the calls that read it: the
// Vault still lists its items at once, and the reads answer once the keyring
// is back. (The freeze this guards against lasted until the bus gave up, 25 s.)
import { after, afterEach, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { invoke, keepScreenshot, startApp, waitForPage } from "./lib/harness.mjs";
import { openView } from "./lib/journey.mjs";
import { makePng } from "./lib/media.mjs";
import { button, find, literal } from "./lib/page.mjs";
import { By } from "selenium-webdriver";

// Generous for a loaded CI machine, far under the bus's 25 s.
const BOUND_MS = 1500;
const SECRET_READS = 16;
const PROMPT = "Kept while the keyring hangs";

// The processes below `root`, by name.
function descendantsNamed(root, name) {
  const children = new Map();
  const names = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue;  // ended meanwhile
    }
    const close = stat.lastIndexOf(")");
    const parent = Number(stat.slice(close + 2).split(" ")[1]);
    names.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const found = [];
  const queue = [root];
  while (queue.length > 0) {
    for (const child of children.get(queue.shift()) ?? []) {
      if (names.get(child) === name) found.push(child);
      queue.push(child);
    }
  }
  return found;
}

let app;
let keyring = null;

function resumeKeyring() {
  if (keyring !== null) process.kill(keyring, "SIGCONT");
  keyring = null;
}

before(async () => {
  app = await startApp();
  const saved = await invoke(app.driver, "save_secrets", { secrets: { xaiApiKey: "xai-e2e-key" } });
  assert.ok(saved.ok, saved.error);
  await app.driver.navigate().refresh();
  await waitForPage(app.driver);
  await find(app.driver, button("✦ Create"), 20_000);
  const png = path.join(app.dirs.root, "kept.png");
  makePng(png, "teal");
  const stored = await invoke(app.driver, "save_to_vault", {
    request: { prompt: PROMPT, filePath: png, isFavorite: false },
  });
  assert.ok(stored.ok, stored.error);
});
after(async () => {
  resumeKeyring();
  await app?.stop();
});
afterEach(async (t) => {
  if (t.passed === false || t.error) await keepScreenshot(app?.driver, t.name);
});

test(`the Vault lists its items while ${SECRET_READS} keyring reads hang`, async (t) => {
  const { driver } = app;
  const daemons = descendantsNamed(app.sessionPid(), "gnome-keyring-d");
  assert.equal(daemons.length, 1, `keyring daemons of this session: ${daemons}`);
  [keyring] = daemons;
  process.kill(keyring, "SIGSTOP");
  try {
    await driver.executeScript(
      `window.__secretReads = [];
       for (let i = 0; i < arguments[0]; i++) {
         window.__secretReads.push(window.__PIXORRA__.invoke("get_secrets_masked", {}).then(() => "ok", String));
       }`,
      SECRET_READS,
    );
    const listing = await driver.executeAsyncScript(
      `const done = arguments[0];
       const start = performance.now();
       window.__PIXORRA__.invoke("list_vault_items", { favoritesOnly: false }).then(
         (items) => done({ ms: performance.now() - start, prompts: items.map((item) => item.prompt) }),
         (error) => done({ ms: performance.now() - start, error: String(error) }));`,
    );
    t.diagnostic(`the listing answered in ${Math.round(listing.ms)} ms`);
    assert.equal(listing.error, undefined, listing.error);
    assert.deepEqual(listing.prompts, [PROMPT]);
    assert.ok(listing.ms < BOUND_MS, `the listing waited ${Math.round(listing.ms)} ms behind the keyring reads`);

    await openView(driver, "Vault");
    const card = By.xpath(`//div[@data-testid='vault-card'][.//p[normalize-space(.)=${literal(PROMPT)}]]`);
    await find(driver, card, 10_000);
  } finally {
    resumeKeyring();
  }
  const reads = await driver.executeAsyncScript(
    "const done = arguments[0]; Promise.all(window.__secretReads).then(done);",
  );
  assert.deepEqual(reads, Array(SECRET_READS).fill("ok"));
});

// How answers cross the bridge in the real window: a command that answers long
// after it was called, answers that keep the record's key order, and answers
// that never reach a page other than the one that asked.
import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { invoke, keepScreenshot, startApp, waitForPage } from "./lib/harness.mjs";
import { chatAnswer, imagesAnswer, startFake } from "./lib/fakes.mjs";

// Four 1×1 PNGs.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);
const FOUR_IMAGES = imagesAnswer([PNG, PNG, PNG, PNG]);

const OPTIONS = {
  prompt: "a lighthouse at dusk",
  count: 4,
  aspectRatio: "1:1",
  qualityMode: "fast",
  referenceImagePath: null,
  editPrompt: null,
};

// Calls a command in the page and answers the resolved value as the page's own
// JSON text (WebDriver's JSON does not keep key order), or the rejection.
function invokeAsText(driver, cmd, args) {
  return driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.__PIXORRA__.invoke(cmd, args).then(
       (value) => done({ ok: true, text: JSON.stringify(value) }),
       (error) => done({ ok: false, error, type: typeof error }));`,
    cmd,
    args,
  );
}

const GENERATED_KEYS = ["id", "filePath", "thumbnailPath", "prompt", "url", "mediaType", "duration"];
const SETUP_KEYS = ["hasXaiKey", "hasXCredentials", "xConnected", "username", "onboardingComplete"];
const VAULT_ITEM_KEYS = [
  "id", "prompt", "caption", "filePath", "thumbnailPath", "mediaType", "aspectRatio", "duration",
  "isFavorite", "isTemplate", "tags", "formatId", "formatOverlay", "createdAt",
];
const USAGE_KEYS = ["imageGenerations", "imageEdits", "videoGenerations", "captions", "posts", "estimatedCostUsd"];
const BRAND_KIT_KEYS = [
  "name", "primaryColor", "accentColor", "watermarkPath", "showWatermark", "topFontSize", "bottomFontSize",
];

describe("answers across the bridge", () => {
  let fake;
  let app;
  before(async () => {
    fake = await startFake("fake_xai_server");
    app = await startApp({ env: { PIXORRA_XAI_ORIGIN: fake.origin } });
    const saved = await invoke(app.driver, "save_secrets", { secrets: { xaiApiKey: "test-key" } });
    assert.deepEqual(saved, { ok: true, value: null });
  });
  after(async () => {
    await app?.stop();
    fake?.stop();
  });
  afterEach(async (t) => {
    if (t.passed === false || t.error) await keepScreenshot(app?.driver, t.name);
  });

  // WebKit drops the shared context that message values live in once it has
  // been idle for 10 s, checking every 10 s: within 20 s of the last message.
  // Each generation here answers 21 s after it was asked for, so that context
  // is gone before every answer arrives, and each later round's wait outlasts
  // whatever the round before left behind (an earlier reply design crashed
  // the window within three such rounds). The second round is branded, as a
  // user's generation often is; quick calls follow each answer at once.
  test("generations answered after 21 s, three rounds, reach the page and the window answers on", async () => {
    const { driver } = app;
    await fake.script("POST", "/v1/images/generations", [{ ...FOUR_IMAGES, delayMs: 21_000 }]);
    await driver.manage().setTimeouts({ script: 60_000 });
    const rounds = [
      { formatId: null, overlay: null },
      { formatId: "brand-bar", overlay: { headline: "Late news", bottomText: "Still here" } },
      { formatId: null, overlay: null },
    ];
    let brandedSoFar = 0;
    for (const [index, { formatId, overlay }] of rounds.entries()) {
      const round = index + 1;
      const generated = await invokeAsText(driver, "generate_images", { options: OPTIONS, formatId, overlay });
      assert.equal(generated.ok, true, `round ${round}: ${JSON.stringify(generated)}`);
      const images = JSON.parse(generated.text);
      assert.equal(images.length, 4);
      for (const item of images) assert.deepEqual(Object.keys(item), GENERATED_KEYS);
      if (formatId !== null) brandedSoFar += 4;
      const usage = await invoke(driver, "get_usage_stats", {});
      assert.equal(usage.value.imageGenerations, 4 * round);
      const listed = await invoke(driver, "list_vault_items", { favoritesOnly: false });
      assert.equal(listed.value.length, 4 * round);
      const branded = listed.value.filter((item) => item.formatId === "brand-bar");
      assert.equal(branded.length, brandedSoFar);
      const path = await invoke(driver, "get_app_data_path", {});
      assert.deepEqual(path, { ok: true, value: app.dirs.dataDir });
    }
    const status = await invokeAsText(driver, "get_setup_status", {});
    assert.deepEqual(status, {
      ok: true,
      text: '{"hasXaiKey":true,"hasXCredentials":false,"xConnected":false,"username":null,"onboardingComplete":false}',
    });
  });

  test("answers keep the record's key order, call after call, and arrive without an envelope", async () => {
    const { driver } = app;
    await fake.script("POST", "/v1/images/generations", [FOUR_IMAGES]);
    const generated = await invoke(driver, "generate_images", { options: OPTIONS, formatId: "none", overlay: null });
    assert.equal(generated.ok, true, JSON.stringify(generated));

    // Forty rounds of four calls in flight at once; the page keeps what it received as text.
    const rounds = await driver.executeAsyncScript(`const done = arguments[0];
      const bridge = window.__PIXORRA__;
      const text = (value) => ({ keys: Object.keys(value ?? {}), json: JSON.stringify(value) });
      (async () => {
        const rounds = [];
        for (let i = 0; i < 40; i++) {
          const [setup, items, usage, kit] = await Promise.all([
            bridge.invoke("get_setup_status", {}),
            bridge.invoke("list_vault_items", { favoritesOnly: false }),
            bridge.invoke("get_usage_stats", {}),
            bridge.invoke("get_brand_kit", {}),
          ]);
          rounds.push({ setup: text(setup), items: items.map(text), usage: text(usage), kit: text(kit) });
        }
        return rounds;
      })().then(done, (error) => done({ failed: String(error) }));`);
    assert.equal(rounds.length, 40, JSON.stringify(rounds));
    for (const round of rounds) {
      assert.deepEqual(round.setup.keys, SETUP_KEYS);
      assert.ok(round.items.length >= 4);
      for (const item of round.items) assert.deepEqual(item.keys, VAULT_ITEM_KEYS);
      assert.deepEqual(round.usage.keys, USAGE_KEYS);
      assert.deepEqual(round.kit.keys, BRAND_KIT_KEYS);
      // Byte for byte the same answer every time.
      assert.deepEqual(round, rounds[0]);
    }
    assert.equal(
      rounds[0].setup.json,
      '{"hasXaiKey":true,"hasXCredentials":false,"xConnected":false,"username":null,"onboardingComplete":false}',
    );

    // Plain values stay plain; a failure rejects with one string.
    const plain = await driver.executeAsyncScript(`const done = arguments[0];
      const bridge = window.__PIXORRA__;
      const settle = (p) => p.then((value) => ({ value, type: typeof value }), (error) => ({ error, type: typeof error }));
      Promise.all([
        settle(bridge.invoke("get_app_data_path", {})),
        settle(bridge.invoke("save_secrets", { secrets: {} })),
        settle(bridge.invoke("toggle_vault_favorite", { id: ${JSON.stringify(generated.value[0].id)} })),
        settle(bridge.invoke("toggle_vault_favorite", { id: "no-such-item" })),
      ]).then(done);`);
    assert.deepEqual(plain, [
      { value: app.dirs.dataDir, type: "string" },
      { value: null, type: "object" },
      { value: true, type: "boolean" },
      { error: "Database error: Query returned no rows", type: "string" },
    ]);
  });

  test("a reload while calls run never hands their answers to the new page", async () => {
    const { driver } = app;
    // The first six requests answer "OLD" after 3 s, every later one "NEW" after 4 s.
    const old = { ...chatAnswer("OLD"), delayMs: 3000 };
    await fake.script("POST", "/v1/chat/completions", [old, old, old, old, old, old,
      { ...chatAnswer("NEW"), delayMs: 4000 }]);
    const improveSix = `const done = arguments[0];
      window.__answers = Promise.all(Array.from({ length: 6 }, () =>
        window.__PIXORRA__.invoke("improve_prompt", { prompt: "a cat" }).catch((error) => "rejected: " + error)));
      done();`;
    // Call numbers restart with each document, so the new page's calls carry the
    // same numbers as the old page's.
    await driver.executeAsyncScript(improveSix);
    await driver.navigate().refresh();
    await waitForPage(driver);
    await driver.executeAsyncScript(improveSix);
    const answers = await driver.executeAsyncScript("const done = arguments[0]; window.__answers.then(done);");
    assert.deepEqual(answers, ["NEW", "NEW", "NEW", "NEW", "NEW", "NEW"]);
  });
});

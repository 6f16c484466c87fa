// A long run of one program, by hand (not part of the tests): branded and plain
// generations answered after 10–20 s, with the vault listed and its images read
// through the page in between, as a busy user would. It ends when the time is
// up and the program still answers.
//   PIXORRA_SOAK_MINUTES=20 bash tests/e2e/run.sh build/pixorra /tmp/soak tests/e2e/soak/branded_generations.mjs
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { invoke, startApp } from "../lib/harness.mjs";
import { imagesAnswer, startFake } from "../lib/fakes.mjs";

const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);
const minutes = Number(process.env.PIXORRA_SOAK_MINUTES ?? 20);
const FORMATS = [
  { formatId: "impact-meme", overlay: { topText: "WHEN THE BUILD", bottomText: "IS GREEN" } },
  { formatId: "quote-card", overlay: { quote: "Ship it", attribution: "— the team" } },
  { formatId: null, overlay: null },
];

describe(`a ${minutes}-minute run`, () => {
  let fake;
  let app;
  before(async () => {
    fake = await startFake("fake_xai_server");
    app = await startApp({ env: { PIXORRA_XAI_ORIGIN: fake.origin } });
    await app.driver.manage().setTimeouts({ script: 60_000 });
    const saved = await invoke(app.driver, "save_secrets", { secrets: { xaiApiKey: "soak-key" } });
    assert.equal(saved.ok, true);
  });
  after(async () => {
    await app?.stop();
    fake?.stop();
  });

  test("generate, brand, list and read until the time is up; the program still answers", { timeout: (minutes + 5) * 60_000 }, async () => {
    const { driver } = app;
    const deadline = Date.now() + minutes * 60_000;
    let rounds = 0;
    let items = 0;
    while (Date.now() < deadline) {
      const format = FORMATS[rounds % FORMATS.length];
      const delayMs = 10_000 + Math.floor(Math.random() * 10_000);
      await fake.script("POST", "/v1/images/generations", [{ ...imagesAnswer([PNG, PNG]), delayMs }]);
      const generated = await invoke(driver, "generate_images", {
        options: { prompt: `soak ${rounds}`, count: 2, aspectRatio: "1:1", qualityMode: "fast", referenceImagePath: null, editPrompt: null },
        ...format,
      });
      assert.equal(generated.ok, true, `round ${rounds}: ${JSON.stringify(generated).slice(0, 300)}`);
      items += generated.value.length;
      const listed = await invoke(driver, "list_vault_items", { favoritesOnly: false });
      assert.equal(listed.value.length, items);
      const read = await invoke(driver, "read_image_as_data_url", { filePath: generated.value[0].filePath });
      assert.ok(read.ok && read.value.startsWith("data:image/"), JSON.stringify(read).slice(0, 200));
      rounds++;
    }
    const alive = await invoke(driver, "get_app_data_path", {});
    assert.equal(alive.ok, true);
    console.log(`soak: ${rounds} rounds, ${items} items in ${minutes} minutes; the program still answers`);
  });
});

// Errors in words: a generation the service refuses shows the service's message, not its
// JSON, and the full text can still be copied; a Vault listing that fails says so on the
// view instead of leaving the last cards as if current.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { keepScreenshot } from "./lib/harness.mjs";
import { journey, openView } from "./lib/journey.mjs";
import { button, click, find, placeholder, text, toast, type, valueOf, waitFor } from "./lib/page.mjs";
import { seedImages } from "./lib/seed.mjs";

const REFUSAL = {
  code: "Client specified an invalid argument",
  error: "Generated image rejected by content moderation.",
};
const NOTICE = By.css("[data-testid=vault-listing-failed]");

function sql(j, statement) {
  execFileSync("sqlite3", [path.join(j.dirs.dataDir, "vault.db"), statement]);
}

journey("errors in words: a refused generation, a failed vault listing", { withKey: true }, async (j) => {
  const { driver } = j;

  await j.step("a refused generation shows the service's message", async () => {
    await j.fakes.xai.script("POST", "/v1/images/generations", [{ status: 400, body: REFUSAL }]);
    await type(driver, placeholder("Describe your meme or visual…"), "a fox");
    await click(driver, button("✦ Generate Variations"));
    const shown = await toast(driver, /^API error: Image generation failed/);
    assert.equal(shown.kind, "error");
    assert.equal(shown.text, "API error: Image generation failed: Generated image rejected by content moderation.");
    await keepScreenshot(driver, "errors-generation-refused");
  });

  await j.step("its full text can be copied from the toast", async () => {
    await click(driver, button("Copy details"));
    await find(driver, button("Copied"));
    // Pasted where the user would paste it: the text as the command gave it.
    const box = await find(driver, placeholder("Voice/style guide (optional)"));
    await box.click();
    await box.sendKeys(Key.chord(Key.CONTROL, "v"));
    const pasted = await waitFor(driver, async () => (await valueOf(driver, box)) || false, "nothing was pasted");
    assert.match(pasted, /^API error: Image generation failed: \{/);
    assert.deepEqual(JSON.parse(pasted.slice("API error: Image generation failed: ".length)), REFUSAL);
  });

  await j.step("two stored items listed in the Vault", async () => {
    await seedImages(j, [
      { prompt: "A red fox in snow", colour: "red" },
      { prompt: "An owl at night", colour: "navy" },
    ]);
    await openView(driver, "Vault");
    await find(driver, text("An owl at night", "p"));
    await waitFor(
      driver,
      () => driver.executeScript(
        "const images = [...document.querySelectorAll('[data-testid=vault-card] img')];" +
          "return images.length === 2 && images.every((i) => i.complete && i.naturalWidth > 0);",
      ),
      "the thumbnails did not load",
    );
    assert.equal((await driver.findElements(NOTICE)).length, 0);
  });

  await j.step("a listing that fails says so; the cards shown are marked as the last listing", async () => {
    sql(j, "ALTER TABLE vault_items RENAME TO vault_items_away");
    await (await find(driver, placeholder("Search…"))).sendKeys("owl");
    assert.equal((await toast(driver, /^Database error: /)).kind, "error");
    const notice = await (await find(driver, NOTICE)).getText();
    assert.match(notice, /^The vault could not be listed: Database error: /);
    assert.match(notice, /The cards below are from the last listing that loaded\./);
    await find(driver, text("A red fox in snow", "p"));
    await keepScreenshot(driver, "errors-vault-listing-failed");
  });

  await j.step("Try again lists once the vault can be read", async () => {
    sql(j, "ALTER TABLE vault_items_away RENAME TO vault_items");
    await click(driver, button("Try again"));
    await waitFor(driver, async () => (await driver.findElements(NOTICE)).length === 0, "the notice stayed");
    await find(driver, text("An owl at night", "p"));
    assert.equal((await driver.findElements(text("A red fox in snow", "p"))).length, 0);
  });
});

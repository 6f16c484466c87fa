// Errors in words: a generation the service refuses shows the service's message, not its
// JSON, and the full text can still be copied; the toast that offers the copy stays while
// the user is on it, by keyboard or pointer; a refusal that echoes the image sent quotes
// only its start; a Vault listing that fails says so on the view instead of leaving the
// last cards as if current.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { imagesAnswer } from "./lib/fakes.mjs";
import { keepScreenshot } from "./lib/harness.mjs";
import { journey, openView } from "./lib/journey.mjs";
import { makePng, vaultRows } from "./lib/media.mjs";
import { button, click, find, focused, placeholder, text, toast, type, valueOf, waitFor } from "./lib/page.mjs";
import { seedImages } from "./lib/seed.mjs";

const REFUSAL = {
  code: "Client specified an invalid argument",
  error: "Generated image rejected by content moderation.",
};
const NOTICE = By.css("[data-testid=vault-listing-failed]");

function sql(j, statement) {
  execFileSync("sqlite3", [path.join(j.dirs.dataDir, "vault.db"), statement]);
}

// An error toast shows for 12 s; one the user is on stays past that.
const ERROR_TOAST_MS = 12_000;
const PAST_ITS_TIME_MS = ERROR_TOAST_MS + 1_000;

const shownToast = (driver) => driver.findElement(By.css("[data-toast]"));
// A toast removed from the page may already be unknown to the driver.
const stillShown = (driver, element) =>
  driver.executeScript("return arguments[0].isConnected", element).catch(() => false);
async function goesWithin(driver, element, ms, why) {
  await waitFor(driver, async () => !(await stillShown(driver, element)), `the toast stayed ${why}`, ms);
}

// The pointer rests on the prompt box, away from the toasts.
async function pointerAway(driver) {
  await driver.actions().move({ origin: await find(driver, placeholder("Describe your meme or visual…")) }).perform();
}

// From the view's heading, Shift+Tab until the toast's button has the focus; answers the presses.
async function backToCopyDetails(driver) {
  await driver.executeScript("const h = document.querySelector('main h2'); h.tabIndex = -1; h.focus();");
  for (let presses = 1; presses <= 3; presses++) {
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    if ((await focused(driver)) === "BUTTON Copy details") return presses;
  }
  throw new Error(`Shift+Tab from the heading never reached "Copy details" (now on ${await focused(driver)})`);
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

  await j.step("the toast stays while its button has the focus and goes once the focus has left", async () => {
    await openView(driver, "Create");
    await j.fakes.xai.script("POST", "/v1/images/generations", [{ status: 400, body: REFUSAL }]);
    await pointerAway(driver);
    await click(driver, button("✦ Generate Variations"));
    await toast(driver, /^API error: Image generation failed/);
    const shown = await shownToast(driver);
    // The sidebar holds the toasts just before the view: two presses back from its heading,
    // past "Connect X Account".
    assert.equal(await backToCopyDetails(driver), 2);
    await driver.sleep(PAST_ITS_TIME_MS);
    assert.equal(await stillShown(driver, shown), true, "the toast went while its button had the focus");
    assert.equal(await focused(driver), "BUTTON Copy details");
    await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();
    await goesWithin(driver, shown, PAST_ITS_TIME_MS, "after the focus left it");
    assert.notEqual(await focused(driver), "BODY");
  });

  await j.step("a newer toast replacing it under the focus gives the focus back", async () => {
    await click(driver, button("✦ Generate Variations"));
    await toast(driver, /^API error: Image generation failed/);
    assert.equal(await backToCopyDetails(driver), 2);
    // The shortcut works wherever the focus is: a second refusal replaces the toast.
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.ENTER).keyUp(Key.CONTROL).perform();
    await toast(driver, /^API error: Image generation failed/);
    // Back to the control before it, the one Shift+Tab came from.
    await waitFor(driver, async () => (await focused(driver)) === "BUTTON Connect X Account", "the focus did not come back");
  });

  await j.step("the toast stays while the pointer is over it", async () => {
    const shown = await shownToast(driver);
    // To the toast's middle by position: a toast that lets the pointer through is no target of its own.
    const [x, y] = await driver.executeScript(
      "const r = arguments[0].getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
      shown,
    );
    await driver.actions().move({ origin: "viewport", x, y }).perform();
    await driver.sleep(PAST_ITS_TIME_MS);
    assert.equal(await stillShown(driver, shown), true, "the toast went from under the pointer");
    await pointerAway(driver);
    await goesWithin(driver, shown, PAST_ITS_TIME_MS, "after the pointer left it");
  });

  await j.step("a refused edit that echoes the image sent quotes only the start of it", async () => {
    const png = makePng(path.join(j.dirs.root, "fixtures", "to-edit.png"), "teal", "512x512");
    await j.fakes.xai.script("POST", "/v1/images/generations", [imagesAnswer([png])]);
    await click(driver, button("✦ Generate Variations"));
    await toast(driver, "Generated 1 variations");
    const [stored] = vaultRows(j.dirs.dataDir);
    const sent = `data:image/png;base64,${readFileSync(stored.file_path).toString("base64")}`;
    await j.fakes.xai.script("POST", "/v1/images/edits", [
      { status: 400, body: { code: "Client specified an invalid argument", error: `Invalid image_url: ${sent}` } },
    ]);
    await type(driver, placeholder("e.g. Remove the USO sign from the front of the stage"), "make it red");
    await click(driver, button("✎ Apply Edit"));
    const shown = await toast(driver, /^API error: Image edit failed/);
    assert.equal(
      shown.text,
      `API error: Image edit failed: Invalid image_url: ${sent.slice(0, 22 + 32)}… (${sent.length - 22} characters)`,
    );
    await keepScreenshot(driver, "errors-edit-echo-quoted");
  });
});

// Typed text outlives view switches: the prompt, caption and voice guide in Create and
// the credentials typed in Settings are there again after a visit to other views; the X
// preview follows the caption box as the user types. A remix and a generated caption
// still replace what was typed.
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { chatAnswer } from "./lib/fakes.mjs";
import { journey, openView } from "./lib/journey.mjs";
import { button, click, find, literal, placeholder, toast, type, valueOf, waitFor } from "./lib/page.mjs";
import { seedImages } from "./lib/seed.mjs";

const PROMPT_BOX = placeholder("Describe your meme or visual…");
const CAPTION_BOX = placeholder("Write your caption…");
const VOICE_BOX = placeholder("Voice/style guide (optional)");
const KEY_FIELD = By.css("input[aria-label='xAI API Key']");
const CLIENT_ID_FIELD = placeholder("Client ID");
const CLIENT_SECRET_FIELD = placeholder("Client Secret (optional)");
// The caption paragraph of the X preview card.
const X_PREVIEW_TEXT = By.xpath("//p[normalize-space(.)='X Preview']/following-sibling::div//p[contains(@class,'whitespace-pre-wrap')]");

async function fieldHolds(driver, locator, expected) {
  await waitFor(
    driver,
    async () => (await valueOf(driver, await find(driver, locator))) === expected,
    `${locator} does not hold ${JSON.stringify(expected)}`,
  );
}

// Opens Settings and waits until its records have loaded (the stored client id among them).
async function openSettings(driver) {
  await openView(driver, "Settings");
  await find(driver, By.xpath("//*[self::h2 or self::h3][normalize-space(.)='Usage Tracker']"));
}

async function previewShows(driver, expected) {
  await waitFor(
    driver,
    async () => (await driver.executeScript("return arguments[0].textContent", await find(driver, X_PREVIEW_TEXT))).trim() === expected,
    `the X preview does not show ${JSON.stringify(expected)}`,
  );
}

journey("typed text outlives view switches; the X preview follows the caption", { withKey: true }, async (j) => {
  const { driver } = j;

  await j.step("one stored image to remix later", () => seedImages(j, [{ prompt: "An owl at night", colour: "navy" }]));

  await j.step("the X preview follows the caption as it is typed", async () => {
    await previewShows(driver, "Your caption will appear here…");
    const box = await find(driver, CAPTION_BOX);
    await box.sendKeys("Morning");
    await previewShows(driver, "Morning");
    await box.sendKeys(" light over the marsh");
    await previewShows(driver, "Morning light over the marsh");
  });

  await j.step("type a prompt and a voice guide", async () => {
    await type(driver, PROMPT_BOX, "a heron at dawn");
    await type(driver, VOICE_BOX, "dry wit, no hashtags");
  });

  // Typed into Settings and never saved.
  const credentials = [
    [KEY_FIELD, "xai-typed-not-saved"],
    [CLIENT_ID_FIELD, "typed-client"],
    [CLIENT_SECRET_FIELD, "typed-secret"],
  ];
  await j.step("type credentials in Settings", async () => {
    await openSettings(driver);
    for (const [field, value] of credentials) await type(driver, field, value);
  });

  await j.step("visit the Vault and Help, then Settings again", async () => {
    await openView(driver, "Vault");
    await find(driver, By.css("[data-testid=vault-card]"));
    await openView(driver, "Help");
    await openSettings(driver);
    for (const [field, value] of credentials) await fieldHolds(driver, field, value);
  });

  await j.step("Create still holds the prompt, caption and voice guide", async () => {
    await openView(driver, "Create");
    await fieldHolds(driver, PROMPT_BOX, "a heron at dawn");
    await fieldHolds(driver, CAPTION_BOX, "Morning light over the marsh");
    await fieldHolds(driver, VOICE_BOX, "dry wit, no hashtags");
    await previewShows(driver, "Morning light over the marsh");
  });

  await j.step("a generated caption replaces the typed one, in the box and the preview", async () => {
    await j.fakes.xai.script("POST", "/v1/chat/completions", [chatAnswer("Dawn patrol, feathers and all")]);
    await click(driver, button("🤖 Generate Caption"));
    assert.equal((await toast(driver, "Caption generated")).kind, "success");
    await fieldHolds(driver, CAPTION_BOX, "Dawn patrol, feathers and all");
    await previewShows(driver, "Dawn patrol, feathers and all");
    const chats = (await j.fakes.xai.requests()).filter((r) => r.path === "/v1/chat/completions");
    const sent = JSON.parse(chats.at(-1).body).messages.map((m) => m.content).join("\n");
    assert.match(sent, /a heron at dawn/);
    assert.match(sent, /dry wit, no hashtags/);
  });

  await j.step("a remix replaces the typed prompt", async () => {
    await openView(driver, "Vault");
    const owl = await find(driver, By.xpath(`//div[@data-testid='vault-card'][.//p[normalize-space(.)=${literal("An owl at night")}]]`));
    await owl.findElement(By.xpath(".//button[normalize-space(.)='Remix']")).click();
    await fieldHolds(driver, PROMPT_BOX, "An owl at night");
    await fieldHolds(driver, CAPTION_BOX, "Dawn patrol, feathers and all");
  });

  await j.step("a save empties the key and secret fields and keeps the client id", async () => {
    await openView(driver, "Settings");
    await click(driver, button("Save Settings"));
    assert.equal((await toast(driver, "Settings saved")).kind, "success");
    await fieldHolds(driver, KEY_FIELD, "");
    await fieldHolds(driver, CLIENT_SECRET_FIELD, "");
    await fieldHolds(driver, CLIENT_ID_FIELD, "typed-client");
    await openView(driver, "Help");
    await openSettings(driver);
    await fieldHolds(driver, KEY_FIELD, "");
    await fieldHolds(driver, CLIENT_ID_FIELD, "typed-client");
  });
});

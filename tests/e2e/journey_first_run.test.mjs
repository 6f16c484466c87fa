// A new user's first start: the key screen, a refused empty key, a saved key.
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { API_KEY, journey } from "./lib/journey.mjs";
import { chatAnswer } from "./lib/fakes.mjs";
import { button, click, find, placeholder, text, toast, type, valueOf } from "./lib/page.mjs";

journey("first run: nothing stored, an empty key refused, a saved key opens the main layout", {}, async (j) => {
  const { driver } = j;

  await j.step("nothing stored shows the first-run screen", async () => {
    await find(driver, text("Welcome to Pixorra", "h1"), 20_000);
    assert.equal((await driver.findElements(button("✦ Create"))).length, 0, "the sidebar shows");
  });

  await j.step("an empty key gets the error toast and stores nothing", async () => {
    await type(driver, By.id("xai-key"), "   ");
    await click(driver, button("Save & Continue"));
    assert.deepEqual(await toast(driver, "Please enter your xAI API key"), {
      text: "Please enter your xAI API key",
      kind: "error",
    });
    const status = await j.invoke("get_setup_status");
    assert.equal(status.value.hasXaiKey, false);
    await find(driver, text("Welcome to Pixorra", "h1"));
  });

  await j.step("a saved key opens the main layout", async () => {
    await type(driver, By.id("xai-key"), `  ${API_KEY}  `);
    await click(driver, button("Save & Continue"));
    assert.equal((await toast(driver, "API keys saved securely")).kind, "success");
    await find(driver, button("✦ Create"));
    await find(driver, button("✦ Generate Variations"));
    assert.equal((await driver.findElements(text("Welcome to Pixorra", "h1"))).length, 0);
  });

  await j.step("the key was stored trimmed: xAI receives it", async () => {
    await j.fakes.xai.script("POST", "/v1/chat/completions", [chatAnswer("A red fox at dawn, golden light")]);
    await type(driver, placeholder("Describe your meme or visual…"), "a fox");
    await click(driver, button("✨ Improve"));
    await toast(driver, "Prompt improved");
    const box = await find(driver, placeholder("Describe your meme or visual…"));
    assert.equal(await valueOf(driver, box), "A red fox at dawn, golden light");
    const chats = (await j.fakes.xai.requests()).filter((r) => r.path === "/v1/chat/completions");
    assert.equal(chats.length, 1);
    assert.equal(chats[0].headers.Authorization ?? chats[0].headers.authorization, `Bearer ${API_KEY}`);
  });

  await j.step("the next start opens the main layout at once", async () => {
    await j.restart();
    await find(j.driver, button("✦ Generate Variations"), 20_000);
    assert.equal((await j.driver.findElements(text("Welcome to Pixorra", "h1"))).length, 0);
    assert.equal((await j.invoke("get_secrets_debug")).value.hasXaiKey, true);
  });
});

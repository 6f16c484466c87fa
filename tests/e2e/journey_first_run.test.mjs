// A new user's first start: the key screen, an empty key refused at its field, a key saved
// with Enter.
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { API_KEY, journey } from "./lib/journey.mjs";
import { chatAnswer } from "./lib/fakes.mjs";
import { button, click, find, placeholder, text, toast, type, valueOf, waitFor } from "./lib/page.mjs";

// The key field's state as the user and a screen reader meet it: its error and where it is.
const KEY_FIELD_STATE = `
  const key = document.getElementById("xai-key");
  const described = key.getAttribute("aria-describedby");
  const error = described && document.getElementById(described);
  const k = key.getBoundingClientRect();
  const e = error && error.getBoundingClientRect();
  return {
    invalid: key.getAttribute("aria-invalid"),
    error: error ? error.textContent.trim() : null,
    role: error ? error.getAttribute("role") : null,
    // The error stands right under the field, not elsewhere on the screen.
    gap: e ? Math.round(e.top - k.bottom) : null,
    sameColumn: e ? Math.abs(e.left - k.left) < 1 : null,
    focused: document.activeElement === key,
    toasts: document.querySelectorAll("[data-toast]").length,
  };`;

journey("first run: nothing stored, an empty key refused, a saved key opens the main layout", {}, async (j) => {
  const { driver } = j;

  await j.step("nothing stored shows the first-run screen", async () => {
    await find(driver, text("Welcome to Pixorra", "h1"), 20_000);
    assert.equal((await driver.findElements(button("✦ Create"))).length, 0, "the sidebar shows");
  });

  await j.step("Enter in an empty key field tells so at the field and stores nothing", async () => {
    const field = await type(driver, By.id("xai-key"), "   ");
    await field.sendKeys(Key.ENTER);
    const state = await waitFor(
      driver,
      async () => {
        const now = await driver.executeScript(KEY_FIELD_STATE);
        return now.invalid === "true" && now;
      },
      "the key field was not marked",
    );
    assert.deepEqual(state, {
      invalid: "true",
      error: "Please enter your xAI API key",
      role: "alert",
      gap: state.gap,
      sameColumn: true,
      focused: true,
      toasts: 0,
    });
    assert.ok(state.gap >= 0 && state.gap <= 8, `the error stands ${state.gap} px below the field`);
    const status = await j.invoke("get_setup_status");
    assert.equal(status.value.hasXaiKey, false);
    await find(driver, text("Welcome to Pixorra", "h1"));
  });

  await j.step("typing clears the error; Enter saves the key and opens the main layout", async () => {
    const field = await find(driver, By.id("xai-key"));
    await field.clear();
    await field.sendKeys(`  ${API_KEY}  `);
    const typed = await driver.executeScript(KEY_FIELD_STATE);
    assert.deepEqual([typed.invalid, typed.error], [null, null]);
    await field.sendKeys(Key.ENTER);
    const saved = await toast(driver, "API keys saved securely");
    // A success does not interrupt: it is told politely.
    assert.deepEqual([saved.kind, saved.role], ["success", "status"]);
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

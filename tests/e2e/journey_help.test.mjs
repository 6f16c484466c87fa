// Help: outside links go to the opener, and the checklist persists.
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { journey, openView } from "./lib/journey.mjs";
import { button, click, find, link, text, toast, waitFor } from "./lib/page.mjs";

const counter = By.css("[data-testid=checklist-counter]");
const tick = (title) => By.css(`input[type=checkbox][aria-label="${title}"]`);

journey("help: links open in the browser, the checklist persists", { withKey: true }, async (j) => {
  let driver = j.driver;

  await j.step("the view opens with nothing ticked", async () => {
    await openView(driver, "Help");
    await find(driver, text("Help & quick start", "h2"));
    assert.equal(await (await find(driver, counter)).getText(), "0/5 done");
  });

  await j.step("links go to the opener and the window stays", async () => {
    await click(driver, link("Open guide on ondrel.com →"));
    await click(driver, link("xAI Voice Agent Builder →"));
    await click(driver, By.xpath("//p[contains(., 'Pixorra by Ondrel')]/a"));
    const expected = [
      "https://ondrel.com/pixorra/guide",
      "https://x.ai/voice",
      "https://ondrel.com/pixorra/support.html",
    ];
    await waitFor(driver, async () => (await j.openedAddresses()).length === 3, "not every link was opened");
    assert.deepEqual(await j.openedAddresses(), expected);
    assert.match(await driver.getCurrentUrl(), /^pixorra:\/\/localhost\//);
  });

  await j.step("a tick counts and is stored", async () => {
    await click(driver, tick("Generate an image"));
    await waitFor(driver, async () => (await (await find(driver, counter)).getText()) === "1/5 done", "counter");
    assert.equal(await driver.executeScript("return localStorage.getItem('pxq-checklist-done')"), '{"image":true}');
  });

  await j.step("the tick outlives a restart", async () => {
    await j.restart();
    driver = j.driver;
    await openView(driver, "Help");
    assert.equal(await (await find(driver, counter)).getText(), "1/5 done");
    assert.equal(await (await find(driver, tick("Generate an image"))).isSelected(), true);
    assert.equal(await (await find(driver, tick("Generate a video"))).isSelected(), false);
  });

  await j.step("Go there opens Create in video mode", async () => {
    await click(
      driver,
      By.xpath("//div[p[contains(., 'Generate a video')]]//button[normalize-space(.)='Go there →']"),
    );
    assert.equal((await toast(driver, "Opened: Generate a video")).kind, "info");
    await find(driver, button("▶ Generate Video"));
  });
});

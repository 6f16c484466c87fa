// The keyboard alone, in both themes: focus reached with Tab shows as a ring with a gap
// around filled buttons and chosen chips, drawn at 3:1 against what was there, and a view
// opened from the sidebar takes the focus into itself. A button pressed with Enter keeps
// the focus while its work runs and after; one that goes away hands it to what took its
// place. The focused buttons' screenshots are kept in the artefact directory as "focus-…" files.
// ctest: RESOURCE_LOCK oauth_port
import assert from "node:assert/strict";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { chatAnswer, imagesAnswer } from "./lib/fakes.mjs";
import { keepScreenshot } from "./lib/harness.mjs";
import { chooseTheme, journey, navItem, openView, X_CLIENT_ID } from "./lib/journey.mjs";
import { makePng } from "./lib/media.mjs";
import { contrast, screenshotPixels } from "./lib/pixels.mjs";
import { button, find, focused, isDisabled, literal, placeholder, settled, toast, type, waitFor } from "./lib/page.mjs";
import { seedImages } from "./lib/seed.mjs";

// Records every name the button shows and whether it took clicks then, so that a busy
// state between two looks is not missed.
const WATCH_NAMES = `
  const target = arguments[0];
  window.__e2eNames = [];
  const note = () => {
    const name = (target.getAttribute("aria-label") || target.textContent).trim();
    const busy = target.disabled || target.getAttribute("aria-disabled") === "true";
    const last = window.__e2eNames.at(-1);
    if (!last || last.name !== name || last.busy !== busy) window.__e2eNames.push({ name, busy });
  };
  new MutationObserver(note).observe(target, { subtree: true, childList: true, characterData: true, attributes: true });
  note();`;

// Waits until the page has shown, while busy, that it waited `seconds` for `awaiting`: the
// page has drawn itself again since the press (the webview drops the focus of a disabled
// control at such a drawing, not at once).
async function waitedShown(driver, awaiting, seconds) {
  await waitFor(
    driver,
    () => driver.executeScript(
      "return [...document.querySelectorAll('p')].some((p) => p.textContent.trim() === arguments[0])",
      `${awaiting} ${seconds} s`,
    ),
    `the page never showed "${awaiting} ${seconds} s"`,
  );
}

// Presses Enter on the element, focused as the keyboard leaves it.
async function enterOn(driver, element) {
  await driver.executeScript("arguments[0].focus()", element);
  await driver.actions().sendKeys(Key.ENTER).perform();
}

// Puts focus on the element the way a keyboard user does: from the control before it, one Tab.
async function tabTo(driver, element) {
  await driver.executeScript("arguments[0].focus()", element);
  await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).sendKeys(Key.TAB).perform();
  assert.ok(await driver.executeScript("return document.activeElement === arguments[0]", element), "Tab did not reach it");
}

// The share of points along the element's edges (corners left out) where the focused
// drawing keeps the first pixel outside the edge as it was (a gap) and changes a pixel
// 2 to 6 px out by at least 3:1 (the ring).
async function ringAround(driver, element, shotName) {
  await settled(driver);
  await keepScreenshot(driver, shotName);
  const focused = await screenshotPixels(driver);
  await driver.executeScript("arguments[0].blur()", element);
  await settled(driver);
  const plain = await screenshotPixels(driver);
  const r = await driver.executeScript(
    "const r = arguments[0].getBoundingClientRect(); return { l: Math.floor(r.left), t: Math.floor(r.top), r: Math.ceil(r.right) - 1, b: Math.ceil(r.bottom) - 1 };",
    element,
  );
  const points = [];
  for (let x = r.l + 10; x <= r.r - 10; x += 3) points.push([x, r.t, 0, -1], [x, r.b, 0, 1]);
  for (let y = r.t + 10; y <= r.b - 10; y += 3) points.push([r.l, y, -1, 0], [r.r, y, 1, 0]);
  const changed = (x, y) => contrast(focused.at(x, y), plain.at(x, y));
  const shown = points.filter(([x, y, dx, dy]) => {
    if (changed(x + dx, y + dy) >= 1.5) return false;
    for (let d = 2; d <= 6; d++) if (changed(x + dx * d, y + dy * d) >= 3) return true;
    return false;
  });
  return shown.length / points.length;
}

journey("keyboard focus shows on primary buttons and follows a view switch", { withKey: true }, async (j) => {
  const { driver } = j;
  await driver.manage().window().setRect({ width: 1400, height: 900 });

  for (const theme of ["light", "dark"]) {
    await j.step(`a visible ring on filled controls, ${theme}`, async () => {
      await chooseTheme(driver, theme);
      const seen = {};
      const save = await find(driver, button("Save Settings"));
      await tabTo(driver, save);
      seen["Save Settings"] = await ringAround(driver, save, `focus-save-settings-${theme}`);
      await openView(driver, "Create");
      for (const label of ["✦ Generate Variations", "Post to X"]) {
        const element = await find(driver, button(label));
        await tabTo(driver, element);
        seen[label] = await ringAround(driver, element, `focus-${label === "Post to X" ? "post" : "generate"}-${theme}`);
      }
      // A chosen chip: the picked aspect ratio.
      const chosen = await find(driver, By.css("button[aria-pressed=true].text-xs"));
      await tabTo(driver, chosen);
      seen[`chosen chip "${await chosen.getText()}"`] = await ringAround(driver, chosen, `focus-chosen-chip-${theme}`);
      for (const [what, share] of Object.entries(seen)) {
        assert.ok(share >= 0.9, `${theme}: the focus ring around ${what} shows on ${Math.round(share * 100)}% of its edge`);
      }
    });
  }

  await j.step("a view opened from the sidebar with Enter takes the focus", async () => {
    for (const [label, heading] of [
      ["Vault", "Vault"],
      ["Editor", "Editor"],
      ["Help", "Help & quick start"],
      ["Settings", "Settings"],
      ["Create", "Create"],
    ]) {
      const item = await find(driver, navItem(label));
      await driver.executeScript("arguments[0].focus()", item);
      await driver.actions().sendKeys(Key.ENTER).perform();
      await waitFor(
        driver,
        () =>
          driver.executeScript(
            "const a = document.activeElement; return !!a && a.tagName === 'H2' && !!a.closest('main') && a.textContent.trim() === arguments[0];",
            heading,
          ),
        `focus did not move to the ${label} view's heading`,
      );
      // The next Tab goes on inside the view, not back to the sidebar.
      await driver.actions().sendKeys(Key.TAB).perform();
      assert.ok(
        await driver.executeScript("return !!document.activeElement.closest('main')"),
        `Tab from the ${label} heading left the view`,
      );
    }
  });

  await j.step("Enter on a button whose work takes a while: named for the work, and the focus stays", async () => {
    await openView(driver, "Create");
    const png = makePng(path.join(j.dirs.root, "fixtures", "busy.png"), "teal");
    // Answers late enough for the page to show two seconds of waiting.
    await j.fakes.xai.script("POST", "/v1/images/generations", [{ ...imagesAnswer([png]), delayMs: 6000 }]);
    await j.fakes.xai.script("POST", "/v1/chat/completions", [{ ...chatAnswer("a fox, golden hour"), delayMs: 6000 }]);
    await type(driver, placeholder("Describe your meme or visual…"), "a fox");
    for (const [label, busyName, done] of [
      ["✨ Improve", "Improving…", "Prompt improved"],
      ["✦ Generate Variations", "Generating…", "Generated 1 variations"],
    ]) {
      const pressed = await find(driver, button(label));
      await driver.executeScript(WATCH_NAMES, pressed);
      await enterOn(driver, pressed);
      await waitedShown(driver, "Waiting for xAI…", 2);
      assert.equal(await focused(driver), `BUTTON ${busyName}`, `the focus while ${label} is busy`);
      await toast(driver, done);
      const names = await driver.executeScript("return window.__e2eNames");
      assert.ok(names.some((n) => n.busy && n.name === busyName), `${label} never said "${busyName}": ${JSON.stringify(names)}`);
      await waitFor(driver, async () => !(await isDisabled(pressed)), `${label} stayed busy`);
      assert.equal(await focused(driver), `BUTTON ${label}`, `the focus after Enter on ${label}`);
    }
  });

  await j.step("Enter on the Vault's Delete: the focus goes to the card that takes its place", async () => {
    await seedImages(j, [
      { prompt: "Kept older", colour: "navy" },
      { prompt: "Goes first", colour: "red" },
    ]);
    await openView(driver, "Vault");
    const card = (prompt) => By.xpath(`//div[@data-testid='vault-card'][.//p[normalize-space(.)=${literal(prompt)}]]`);
    const remove = await (await find(driver, card("Goes first"))).findElement(By.xpath(".//button[normalize-space(.)='Delete']"));
    await enterOn(driver, remove);
    await toast(driver, "Deleted from vault");
    await waitFor(driver, async () => (await driver.findElements(card("Goes first"))).length === 0, "the card stayed");
    const next = await (await find(driver, card("Kept older"))).findElement(By.css("button"));
    await waitFor(
      driver,
      () => driver.executeScript("return document.activeElement === arguments[0]", next),
      `the focus went to ${await focused(driver)}, not to the next card's first control`,
    );
  });

  await j.step("Enter on Connect X Account: the focus stays while it waits, then moves to Disconnect", async () => {
    assert.equal((await j.invoke("save_secrets", { secrets: { xClientId: X_CLIENT_ID } })).ok, true);
    await openView(driver, "Settings");
    const section = "//section[h3[normalize-space(.)='X Account']]";
    await enterOn(driver, await find(driver, By.xpath(`${section}//button[normalize-space(.)='Connect X Account']`)));
    // The sign-in waits for the browser, which this test plays only now.
    await waitedShown(driver, "Finish signing in to X in your browser…", 2);
    assert.equal(await focused(driver), "BUTTON Authorizing…");
    await j.approveXAuthorisation();
    await toast(driver, "Connected as @ada", 30_000);
    await waitFor(
      driver,
      async () => (await focused(driver)) === "BUTTON Disconnect",
      `the focus went to ${await focused(driver)} after connecting`,
    );
  });
});

// The keyboard alone, in both themes: focus reached with Tab shows as a ring with a gap
// around filled buttons and chosen chips, drawn at 3:1 against what was there, and a view
// opened from the sidebar takes the focus into itself. The focused buttons' screenshots are
// kept in the artefact directory as "focus-…" files.
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { keepScreenshot } from "./lib/harness.mjs";
import { chooseTheme, journey, navItem, openView } from "./lib/journey.mjs";
import { contrast, screenshotPixels } from "./lib/pixels.mjs";
import { button, find, settled, waitFor } from "./lib/page.mjs";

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
});

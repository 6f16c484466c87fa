// What a user does and sees in the page: locating by visible text, clicking,
// typing, toasts, loaded images.
import { By, until } from "selenium-webdriver";
import { withTimeout } from "./harness.mjs";

// An XPath string literal for any text (quotes included).
export function literal(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat(${text
    .split("'")
    .map((part) => `'${part}'`)
    .join(`, "'", `)})`;
}

// A button whose visible text is `label` (white space collapsed).
export const button = (label) => By.xpath(`//button[normalize-space(.)=${literal(label)}]`);
// A button whose visible text contains `part`.
export const buttonWith = (part) => By.xpath(`//button[contains(normalize-space(.), ${literal(part)})]`);
// Any element whose own visible text is `text`.
export const text = (value, tag = "*") => By.xpath(`//${tag}[normalize-space(.)=${literal(value)}]`);
export const placeholder = (value) => By.css(`[placeholder=${JSON.stringify(value)}]`);
// A link whose visible text contains `part`.
export const link = (part) => By.xpath(`//a[contains(normalize-space(.), ${literal(part)})]`);
// The checkbox inside the label that reads `label`.
export const checkbox = (label) =>
  By.xpath(`//label[contains(normalize-space(.), ${literal(label)})]//input[@type='checkbox']`);

// Waits until the element is in the page and visible.
export async function find(driver, locator, timeout = 10_000) {
  const element = await driver.wait(until.elementLocated(locator), timeout, `nothing found for ${locator}`);
  await driver.wait(until.elementIsVisible(element), timeout, `not visible: ${locator}`);
  return element;
}

// Clicks the element once it is visible and takes clicks (a real pointer click).
export async function click(driver, locator, timeout = 10_000) {
  const element = await find(driver, locator, timeout);
  await waitFor(driver, async () => !(await isDisabled(element)), `still disabled: ${locator}`, timeout);
  await element.click();
  return element;
}

// Replaces the field's text by typing.
export async function type(driver, locator, value) {
  const element = await find(driver, locator);
  await element.clear();
  await element.sendKeys(value);
  return element;
}

// Disabled, or unavailable while its work runs (aria-disabled: it keeps the focus).
export async function isDisabled(element) {
  return !(await element.isEnabled()) || (await element.getAttribute("aria-disabled")) === "true";
}

// What has the keyboard focus: its tag and text (or name), "BODY" when the focus fell out.
export function focused(driver) {
  return driver.executeScript(`
    const a = document.activeElement;
    if (!a || a === document.body) return "BODY";
    return a.tagName + " " + (a.getAttribute("aria-label") || a.textContent).replace(/\\s+/g, " ").trim();`);
}

// Waits until `condition` (an async function) answers something truthy; answers it.
export async function waitFor(driver, condition, message, timeout = 15_000) {
  return driver.wait(async () => {
    try {
      return await condition();
    } catch {
      return false;
    }
  }, timeout, message);
}

// Waits until the page's visible text contains `value`.
export function waitForText(driver, value, timeout = 15_000) {
  return waitFor(
    driver,
    () => driver.executeScript("return document.body.innerText.includes(arguments[0])", value),
    `the page never showed "${value}"`,
    timeout,
  );
}

// Starts recording every toast the page shows (the page replaces one by the
// next, so a late look could miss one). Again after each reload.
export async function recordToasts(driver) {
  await driver.executeScript(`
    if (window.__e2eToasts) return;
    window.__e2eToasts = [];
    window.__e2eToastCursor = 0;
    let shownEl = null;
    let shownText = null;
    const look = () => {
      const el = document.querySelector('[data-toast]');
      // The message alone, without the toast's own button ("Copy details").
      const message = el && (el.querySelector('p') || el);
      const text = message ? message.innerText.trim() : null;
      if (el === shownEl && text === shownText) return;
      shownEl = el;
      shownText = text;
      if (!el) return;
      // The toast tells its kind; the live region holding it, how a screen reader is told.
      const kind = el.getAttribute('data-toast');
      const role = el.closest('[role]')?.getAttribute('role') ?? null;
      window.__e2eToasts.push({ text, kind, role });
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    look();`);
}

// Waits for a toast shown since the last one this function returned whose
// text equals `expected` (or matches it, a RegExp); answers {text, kind, role}
// (kind "success", "error" or "info"; role "status" or "alert").
export async function toast(driver, expected, timeout = 20_000) {
  const found = await waitFor(
    driver,
    async () => {
      const { toasts, cursor } = await driver.executeScript(
        "return { toasts: window.__e2eToasts || [], cursor: window.__e2eToastCursor || 0 }",
      );
      for (let i = cursor; i < toasts.length; ++i) {
        const t = toasts[i];
        if (expected instanceof RegExp ? expected.test(t.text) : t.text === expected) return { ...t, index: i };
      }
      return false;
    },
    `no toast ${expected}`,
    timeout,
  ).catch(async (error) => {
    const shown = await driver.executeScript("return window.__e2eToasts || []").catch(() => []);
    error.message += `; toasts shown: ${JSON.stringify(shown.map((t) => t.text))}`;
    throw error;
  });
  await driver.executeScript("window.__e2eToastCursor = arguments[0]", found.index + 1);
  return { text: found.text, kind: found.kind, role: found.role };
}

// Whether an <img> has loaded a picture.
export function imageLoaded(driver, element) {
  return driver.executeScript("return arguments[0].complete && arguments[0].naturalWidth > 0", element);
}

// Answers the values of the page's input or textarea.
export function valueOf(driver, element) {
  return driver.executeScript("return arguments[0].value", element);
}

// In the page: the animations still running that `settled` waits for, each as a line naming
// its element, what it animates and where it stands in its timing.
const RUNNING_ANIMATIONS = `
  const name = (e) => {
    if (!e) return "(no element)";
    const id = e.id ? "#" + e.id : "";
    const cls = typeof e.className === "string" && e.className.trim()
      ? "." + e.className.trim().split(/\\s+/).slice(0, 4).join(".") : "";
    const label = (e.getAttribute("aria-label") || e.textContent || "").replace(/\\s+/g, " ").trim().slice(0, 30);
    return e.tagName.toLowerCase() + id + cls + (label ? ' "' + label + '"' : "");
  };
  const ms = (v) => (typeof v === "number" ? Math.round(v) + " ms" : "none");
  return document.getAnimations()
    .filter((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity)
    .map((a) => {
      const t = a.effect.getTiming();
      const what = a.transitionProperty !== undefined ? "transition " + a.transitionProperty
        : a.animationName !== undefined ? "animation " + a.animationName : "animation " + (a.id || "(script)");
      return name(a.effect.target) + (a.effect.pseudoElement ?? "") + ": " + what + " " + ms(t.duration) +
        " after " + ms(t.delay) + " ×" + t.iterations + (a.pending ? ", not yet started" : "") +
        ", at " + ms(a.currentTime) + ", start " + ms(a.startTime) + ", timeline " + ms(document.timeline.currentTime);
    });`;

// Lines naming each finite animation or transition running in the page.
function runningAnimations(driver) {
  return withTimeout(driver.executeScript(RUNNING_ANIMATIONS), 5_000, "reading the animations");
}

// Waits two frames and for the end of every running transition (a theme fades over 0.2 s,
// a focus ring eases in), so what is read or photographed next is the settled drawing.
// A page that never settles fails saying whether its frames came and what was still running.
export async function settled(driver) {
  let looks = 0;
  let slowest = 0;
  let last = "none answered";
  await waitFor(
    driver,
    async () => {
      looks += 1;
      const asked = Date.now();
      try {
        const quiet = await driver.executeAsyncScript(`
          const done = arguments[0];
          requestAnimationFrame(() => requestAnimationFrame(() =>
            done(document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity))));`);
        slowest = Math.max(slowest, Date.now() - asked);
        last = quiet ? "settled" : "animations running";
        return quiet;
      } catch (error) {
        last = `failed: ${error.message}`;
        throw error;
      }
    },
    "the page never settled",
  ).catch(async (error) => {
    const running = await runningAnimations(driver).catch((e) => [`(unread: ${e.message})`]);
    error.message +=
      ` (${looks} looks, two frames took at most ${slowest} ms, the last look: ${last});` +
      ` still running: ${running.length ? running.join("; ") : "nothing"}`;
    throw error;
  });
}

// Waits until the page shows the theme ("light" or "dark").
export async function themeShown(driver, theme) {
  await waitFor(
    driver,
    async () => (await driver.executeScript("return document.documentElement.dataset.theme")) === theme,
    `the page never turned ${theme}`,
  );
}

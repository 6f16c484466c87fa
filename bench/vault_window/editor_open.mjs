// The Editor opened on a large vault: from the click on "Editor" in the side bar to the
// frame that draws its list of the vault's videos with the newest one first. The list
// asks for its first page of videos only, however large the vault.
const LABEL_LENGTH = 36;

const TIME_EDITOR_OPEN = `
  const [first, done] = arguments;
  const start = performance.now();
  [...document.querySelectorAll("nav button")].find((b) => b.textContent.includes("Editor")).click();
  const check = () => {
    const entry = [...document.querySelectorAll("main button")].find((b) => b.textContent.includes("+ Add"));
    if (entry && entry.textContent.includes(first)) {
      return requestAnimationFrame(() => done(performance.now() - start));
    }
    if (performance.now() - start > 120000) return done(-1);
    setTimeout(check, 2);
  };
  check();`;

/** Answers the ms the Editor took to show `newestVideoPrompt` at the top of its list. */
export function timeEditorOpen(driver, newestVideoPrompt) {
  const shown =
    newestVideoPrompt.length > LABEL_LENGTH ? `${newestVideoPrompt.slice(0, LABEL_LENGTH)}…` : newestVideoPrompt;
  return driver.executeAsyncScript(TIME_EDITOR_OPEN, shown);
}

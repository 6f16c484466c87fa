// The axe-core accessibility engine run in the real window: every rule of its default
// set (WCAG 2.x A and AA, and its best practices), on the whole document as drawn.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// Answers the violations found, each as "rule (impact): target … summary" lines, so a
// failure names what to mend; an empty list when there is none.
export async function axeViolations(driver) {
  if (!(await driver.executeScript("return typeof window.axe === 'object'"))) {
    // The engine assigns itself to window.axe.
    await driver.executeScript(AXE_SOURCE);
  }
  const answer = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.axe
      .run(document, { resultTypes: ["violations"] })
      .then(
        (result) => done({
          violations: result.violations.map((v) => ({
            id: v.id,
            impact: v.impact,
            help: v.help,
            nodes: v.nodes.map((n) => ({ target: n.target.join(" "), summary: n.failureSummary })),
          })),
        }),
        (error) => done({ error: String(error) }),
      );`);
  if (answer.error) throw new Error(`axe-core failed: ${answer.error}`);
  return answer.violations.flatMap((v) =>
    v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target} — ${n.summary.replace(/\s+/g, " ")}`),
  );
}

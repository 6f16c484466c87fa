// Waits and failures below HTTP as the user meets them: a slow caption and a slow generation
// say what they wait for and count the seconds; a refused, a dropped and a reset connection,
// a stalled X service, an untrusted certificate and a name that does not resolve each read in
// words, with the back end's full text behind "Copy details".
// ctest: RESOURCE_LOCK oauth_port
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { By, Key } from "selenium-webdriver";
import { after } from "node:test";
import { withTimeout } from "./lib/harness.mjs";
import { chatAnswer, imagesAnswer } from "./lib/fakes.mjs";
import { journey, openView, X_CLIENT_ID } from "./lib/journey.mjs";
import { makePng } from "./lib/media.mjs";
import { button, click, find, placeholder, toast, type, valueOf, waitFor } from "./lib/page.mjs";

// A service on 127.0.0.1 that does to each route what the test says: answer, hold the
// answer until released, drop or reset the connection, or accept and never answer.
class Wire {
  #routes = new Map();
  #held = [];
  #arrivals = new Map();
  #server = null;
  port = 0;

  constructor(makeServer = (handler) => http.createServer(handler)) {
    this.#server = makeServer((request, response) => this.#serve(request, response));
  }

  async listen(port = this.port) {
    await new Promise((resolve, reject) => {
      this.#server.once("error", reject);
      this.#server.listen(port, "127.0.0.1", () => resolve());
    });
    this.port = this.#server.address().port;
  }

  // Nothing listens on the port any more: a connection to it is refused.
  async close() {
    this.#server.closeAllConnections();
    await new Promise((resolve) => this.#server.close(() => resolve()));
  }

  get origin() {
    return `http://127.0.0.1:${this.port}`;
  }

  on(method, route, act) {
    this.#routes.set(`${method} ${route}`, act);
  }

  // Resolves once a request for the route has arrived (counting from the start).
  arrived(method, route, count = 1) {
    const key = `${method} ${route}`;
    const seen = this.#arrivals.get(key);
    if (seen && seen.count >= count) return Promise.resolve();
    return new Promise((resolve) => {
      const entry = this.#arrivals.get(key) ?? { count: 0, waiting: [] };
      entry.waiting.push({ count, resolve });
      this.#arrivals.set(key, entry);
    });
  }

  // Sends the held answers.
  release() {
    for (const { response, answer } of this.#held.splice(0)) send(response, answer);
  }

  #serve(request, response) {
    const key = `${request.method} ${new URL(request.url, "http://x").pathname}`;
    request.resume();
    request.on("end", () => {
      const entry = this.#arrivals.get(key) ?? { count: 0, waiting: [] };
      entry.count++;
      entry.waiting = entry.waiting.filter((w) => (w.count <= entry.count ? (w.resolve(), false) : true));
      this.#arrivals.set(key, entry);
      const act = this.#routes.get(key) ?? { answer: { status: 404, body: { error: "no route" } } };
      if (act.drop) request.socket.destroy();
      else if (act.reset) request.socket.resetAndDestroy();
      else if (act.stall) request.socket.setTimeout(0);
      else if (act.hold) this.#held.push({ response, answer: act.answer });
      else send(response, act.answer);
    });
  }
}

function send(response, { status = 200, body }) {
  const bytes = Buffer.from(JSON.stringify(body));
  response.writeHead(status, { "content-type": "application/json", "content-length": bytes.length });
  response.end(bytes);
}

// A certificate no one trusts, for 127.0.0.1.
function selfSigned() {
  const dir = mkdtempSync(path.join(os.tmpdir(), "pixorra-tls-"));
  try {
    execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
      "-keyout", path.join(dir, "key.pem"), "-out", path.join(dir, "cert.pem")], { stdio: "ignore" });
    return { key: readFileSync(path.join(dir, "key.pem")), cert: readFileSync(path.join(dir, "cert.pem")) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Listening before the journey is declared: the app's environment names their addresses.
const wire = new Wire();
const secure = new Wire((handler) => https.createServer(selfSigned(), handler));
await wire.listen(0);
await secure.listen(0);
after(async () => {
  await wire.close().catch(() => {});
  await secure.close().catch(() => {});
});

const PROMPT_BOX = placeholder("Describe your meme or visual…");
const VOICE_BOX = placeholder("Voice/style guide (optional)");
// A name the resolver refuses itself, before asking any name server: one of its labels is
// longer than the 63 characters a DNS name allows.
const UNRESOLVABLE = `${"a".repeat(70)}.invalid`;

// The page's line that tells what a wait is for (it starts with `awaiting`): its text.
async function waitLine(driver, awaiting) {
  return driver.executeScript(
    "return [...document.querySelectorAll('main p')].map((p) => p.textContent).find((t) => t.startsWith(arguments[0])) ?? null",
    awaiting,
  );
}

// Waits until that line counts at least `seconds`; answers its text.
async function waitedAtLeast(driver, awaiting, seconds, pattern) {
  return waitFor(
    driver,
    async () => {
      const line = await waitLine(driver, awaiting);
      const match = line && pattern.exec(line);
      return match && Number(match[1]) >= seconds ? line : false;
    },
    `"${awaiting}" never counted ${seconds} s`,
  );
}

// The full text behind the shown toast's "Copy details", as the user would paste it.
async function copiedDetails(driver) {
  await click(driver, button("Copy details"));
  await find(driver, button("Copied"));
  const box = await find(driver, VOICE_BOX);
  await box.clear();
  await box.click();
  await box.sendKeys(Key.chord(Key.CONTROL, "v"));
  const pasted = await waitFor(driver, async () => (await valueOf(driver, box)) || false, "nothing was pasted");
  await box.clear();
  return pasted;
}

// Generates variations and answers the error toast that the failure gives.
async function failedGeneration(driver, words) {
  await click(driver, button("✦ Generate Variations"));
  const shown = await toast(driver, words, 40_000);
  assert.deepEqual([shown.kind, shown.role], ["error", "alert"], JSON.stringify(shown));
  return shown.text;
}

const sendFailure = (url, reason) => new RegExp(`^HTTP error: error sending request for url \\(${url}\\): ${reason}$`);

journey(
  "waits that say what they wait for; failures below HTTP in words",
  { withKey: true, env: { PIXORRA_XAI_ORIGIN: wire.origin, PIXORRA_X_API_ORIGIN: wire.origin } },
  async (j) => {
    const { driver } = j;
    const images = `${wire.origin}/v1/images/generations`.replaceAll(".", "\\.");

    await j.step("a slow caption says it waits for xAI and counts the seconds", async () => {
      wire.on("POST", "/v1/chat/completions", { hold: true, answer: chatAnswer("A fox, at last.") });
      await type(driver, PROMPT_BOX, "a fox in snow");
      await click(driver, button("🤖 Generate Caption"));
      await withTimeout(wire.arrived("POST", "/v1/chat/completions"), 15_000, "the caption request");
      await find(driver, button("Generating…"));
      const first = await waitedAtLeast(driver, "Waiting for xAI…", 1, /^Waiting for xAI… (\d+) s$/);
      const later = await waitedAtLeast(driver, "Waiting for xAI…", 3, /^Waiting for xAI… (\d+) s$/);
      assert.notEqual(first, later);
      wire.release();
      const done = await toast(driver, "Caption generated");
      assert.deepEqual([done.kind, done.role], ["success", "status"]);
      assert.equal(await waitLine(driver, "Waiting for xAI…"), null);
      assert.equal(await valueOf(driver, await find(driver, placeholder("Write your caption…"))), "A fox, at last.");
    });

    await j.step("a slow generation says so beside its spinner; the tiles are told apart", async () => {
      const pngs = ["red", "green", "blue", "yellow"].map((c, i) => makePng(path.join(j.dirs.root, "fixtures", `p${i}.png`), c));
      wire.on("POST", "/v1/images/generations", { hold: true, answer: imagesAnswer(pngs) });
      await click(driver, button("✦ Generate Variations"));
      await withTimeout(wire.arrived("POST", "/v1/images/generations"), 15_000, "the images request");
      const status = await find(driver, By.css("[data-testid=create-middle] [role=status]"));
      assert.equal(await status.getText(), "Generating…");
      await waitedAtLeast(driver, "Waiting for xAI…", 2, /^Waiting for xAI… (\d+) s$/);
      // What a screen reader is told stays put while the count moves.
      assert.equal(await status.getText(), "Generating…");
      wire.release();
      const done = await toast(driver, "Generated 4 variations", 30_000);
      assert.deepEqual([done.kind, done.role], ["success", "status"]);
      const names = await waitFor(
        driver,
        () =>
          driver.executeScript(`
            const label = [...document.querySelectorAll("p")].find((p) => p.textContent.trim() === "All variations & edits");
            const tiles = label ? [...label.nextElementSibling.querySelectorAll("button")] : [];
            return tiles.length === 4 && tiles.map((t) => [t.getAttribute("aria-label"), t.querySelector("img")?.getAttribute("alt")]);`),
        "the strip never held 4 tiles",
      );
      assert.deepEqual(names, [1, 2, 3, 4].map((n) => [`Variation ${n} of 4`, ""]));
    });

    await j.step("nothing listening: the connection was refused", async () => {
      await wire.close();
      try {
        const words = await failedGeneration(driver, /^xAI could not be reached: the connection was refused\./);
        assert.match(words, /Check your internet connection .* check xAI's status page\.$/);
        assert.match(
          await copiedDetails(driver),
          sendFailure(images, `Failed to connect to 127\\.0\\.0\\.1 port ${wire.port} after \\d+ ms: Couldn't connect to server`),
        );
      } finally {
        await wire.listen();
      }
    });

    for (const [kind, act, reason] of [
      ["dropped before answering", { drop: true }, "Empty reply from server"],
      ["reset", { reset: true }, "Recv failure: Connection reset by peer"],
    ]) {
      await j.step(`a connection ${kind}`, async () => {
        wire.on("POST", "/v1/images/generations", act);
        const words = await failedGeneration(driver, /^xAI closed the connection before answering\./);
        assert.match(words, /xAI's status page/);
        assert.match(await copiedDetails(driver), sendFailure(images, reason));
      });
    }

    await j.step("connecting X waits on the browser, then X stalls in the token exchange", async () => {
      // X's token endpoint takes the request and never answers: the 30 s limit ends it.
      wire.on("POST", "/2/oauth2/token", { stall: true });
      await openView(driver, "Settings");
      await type(driver, placeholder("Client ID"), X_CLIENT_ID);
      await click(driver, button("Save Settings"));
      await toast(driver, "Settings saved");
      await click(driver, By.xpath("//section[h3[normalize-space(.)='X Account']]//button[normalize-space(.)='Connect X Account']"));
      await find(driver, button("Authorizing…"));
      await waitedAtLeast(
        driver,
        "Finish signing in to X in your browser…",
        1,
        /^Finish signing in to X in your browser… (\d+) s$/,
      );
      await j.approveXAuthorisation();
      await withTimeout(wire.arrived("POST", "/2/oauth2/token"), 20_000, "the token request");
      const shown = await toast(driver, /^X stopped answering: nothing came back for 30 s\./, 60_000);
      assert.deepEqual([shown.kind, shown.role], ["error", "alert"]);
      assert.match(shown.text, /check X's API status page/);
      // The toast stays with the sidebar while the view changes to where the text is pasted.
      await openView(driver, "Create");
      assert.match(
        await copiedDetails(driver),
        sendFailure(`${wire.origin}/2/oauth2/token`.replaceAll(".", "\\."), "the transfer stalled: no data for 30 s"),
      );
    }, 150_000);

    await j.step("a certificate no one trusts", async () => {
      await j.restart({ PIXORRA_XAI_ORIGIN: `https://127.0.0.1:${secure.port}` });
      await type(j.driver, PROMPT_BOX, "a fox");
      const words = await failedGeneration(j.driver, /^No secure connection to xAI could be made: /);
      assert.match(words, /date and time .* proxy or security program/);
      assert.match(
        await copiedDetails(j.driver),
        sendFailure(`https://127\\.0\\.0\\.1:${secure.port}/v1/images/generations`, "SSL certificate problem: self-signed certificate"),
      );
    });

    await j.step("a name that does not resolve", async () => {
      await j.restart({ PIXORRA_XAI_ORIGIN: `https://${UNRESOLVABLE}` });
      await type(j.driver, PROMPT_BOX, "a fox");
      await failedGeneration(j.driver, new RegExp(`^The address of xAI \\(${UNRESOLVABLE.replaceAll(".", "\\.")}\\) could not be found\\.`));
      assert.match(
        await copiedDetails(j.driver),
        sendFailure(`https://${UNRESOLVABLE.replaceAll(".", "\\.")}/v1/images/generations`, `Could not resolve host: ${UNRESOLVABLE.replaceAll(".", "\\.")}`),
      );
    });
  },
);

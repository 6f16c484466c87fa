// The fake xAI program built beside the app, for tests that drive the window.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";

// Starts the fake; answers its origin and a stop function.
export async function startFakeXai() {
  const program = path.join(path.dirname(process.env.PIXORRA_APP), "fake_xai_server");
  const child = spawn(program, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const origin = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`fake_xai_server exited with ${code}`)));
  });
  return { origin, stop: () => child.stdin.end() };
}

// Replaces the answers of one endpoint: [{status, body, contentType, delayMs}], played
// in order, the last repeating.
export async function scriptFake(origin, method, path, answers) {
  const response = await fetch(`${origin}/__fake/script`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ method, path, answers }),
  });
  assert.equal(response.status, 200, await response.text());
}

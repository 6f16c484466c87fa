// The fake xAI program built beside the app, for tests that drive the real window.
import { spawn } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";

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

// Replaces the answers of one endpoint (they play in order, the last repeating).
export async function script(origin, method, path, answers) {
  const response = await fetch(`${origin}/__fake/script`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ method, path, answers }),
  });
  assert.equal(response.status, 200, await response.text());
}

// The requests the fake has received so far (its control requests left out).
export async function requests(origin) {
  const response = await fetch(`${origin}/__fake/requests`);
  return response.json();
}

// The fake xAI and X programs built beside the app (tests/fake_server), driven
// through their control interface (tests/support/fake_control.h).
import { spawn } from "node:child_process";
import path from "node:path";
import { createInterface } from "node:readline";
import { withTimeout } from "./harness.mjs";

async function control(origin, method, route, body, contentType = "application/json") {
  const response = await fetch(`${origin}${route}`, {
    method,
    headers: body === undefined ? {} : { "content-type": contentType },
    body: body === undefined ? undefined : contentType === "application/json" ? JSON.stringify(body) : body,
  });
  const text = await response.text();
  if (response.status !== 200) throw new Error(`fake ${method} ${route} answered ${response.status}: ${text}`);
  return JSON.parse(text);
}

// Starts one fake program ("fake_xai_server", "fake_x_server"); it ends when
// its standard input closes.
export async function startFake(program) {
  const executable = path.join(path.dirname(process.env.PIXORRA_APP), program);
  const child = spawn(executable, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const origin = await withTimeout(
    new Promise((resolve, reject) => {
      lines.once("line", resolve);
      child.once("error", reject);
      child.once("exit", (code) => reject(new Error(`${program} exited with ${code}`)));
    }),
    30_000,
    `${program}'s start`,
  ).catch((error) => {
    child.kill("SIGKILL");
    throw error;
  });
  return {
    origin,
    // Replaces the answers of one endpoint: [{status, body, contentType}], the last repeats.
    script: (method, route, answers) => control(origin, "POST", "/__fake/script", { method, path: route, answers }),
    // Serves `bytes` at GET /files/<name>; answers the address.
    serveFile: async (name, bytes, contentType) =>
      (await control(origin, "PUT", `/__fake/files/${name}`, bytes, contentType)).url,
    // Every request received so far: [{method, path, target, headers, body}].
    requests: () => control(origin, "GET", "/__fake/requests"),
    get: (route) => control(origin, "GET", route),
    stop: () => child.stdin.end(),
  };
}

// Both services, and the environment that points the app at them.
export async function startFakeServices() {
  const xai = await startFake("fake_xai_server");
  const x = await startFake("fake_x_server");
  return {
    xai,
    x,
    env: {
      PIXORRA_XAI_ORIGIN: xai.origin,
      PIXORRA_X_API_ORIGIN: x.origin,
      PIXORRA_X_AUTHORIZE_URL: `${x.origin}/i/oauth2/authorize`,
    },
    stop() {
      xai.stop();
      x.stop();
    },
  };
}

// The body of a chat answer whose one choice says `content`.
export function chatAnswer(content) {
  return {
    body: {
      id: "chat-1",
      object: "chat.completion",
      choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }],
    },
  };
}

// The body of an images answer carrying each PNG (a Buffer) as "b64_json".
export function imagesAnswer(pngs) {
  return { body: { data: pngs.map((png) => ({ b64_json: png.toString("base64") })) } };
}

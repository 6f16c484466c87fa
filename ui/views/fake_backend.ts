// Test helper: answers the mocked platform's invoke by command name and records what
// each call sent, as the back end would receive it (JSON drops undefined keys).
import { vi, type Mock } from 'vitest';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBackend {
  on(cmd: string, answer: Handler | unknown): void;
  fail(cmd: string, text: string): void;
  calls(cmd?: string): { cmd: string; args: Record<string, unknown> }[];
  names(): string[];
}

export function fakeBackend(invoke: Mock): FakeBackend {
  const handlers = new Map<string, Handler>();
  const log: { cmd: string; args: Record<string, unknown> }[] = [];
  invoke.mockReset();
  invoke.mockImplementation(async (cmd: string, args: object = {}) => {
    const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
    log.push({ cmd, args: sent });
    const handler = handlers.get(cmd);
    return handler ? handler(sent) : null;
  });
  return {
    on(cmd, answer) {
      handlers.set(cmd, typeof answer === 'function' ? (answer as Handler) : () => answer);
    },
    fail(cmd, text) {
      handlers.set(cmd, () => {
        throw text;
      });
    },
    calls(cmd) {
      return cmd === undefined ? log.slice() : log.filter((c) => c.cmd === cmd);
    },
    names() {
      return log.map((c) => c.cmd);
    },
  };
}

/** A promise with its settle functions, to hold an answer back. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const platformMock = () => ({
  invoke: vi.fn(),
  listen: vi.fn().mockResolvedValue(() => {}),
  convertFileSrc: vi.fn((p: string) => `asset-url:${p}`),
  openDialog: vi.fn(),
  saveDialog: vi.fn(),
  openUrl: vi.fn(),
});

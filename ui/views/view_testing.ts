// Helpers for the views' tests: a fake back end behind the mocked platform module, a
// vault item fixture and ways to let pending answers and renders settle.
import { vi, type Mock } from 'vitest';
import { tick } from 'svelte';
import type { VaultItem } from '../shell/types';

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

/** Lets chained answers and the renders they cause run (real timers). */
export async function flush(rounds = 8) {
  for (let i = 0; i < rounds; i++) {
    await Promise.resolve();
    await tick();
  }
}

/** Advances fake timers, then lets the resulting renders run. */
export async function advance(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
  await tick();
}

export function vaultItem(id: string, over: Partial<VaultItem> = {}): VaultItem {
  return {
    id,
    prompt: `prompt ${id}`,
    caption: null,
    filePath: `/data/media/${id}.png`,
    thumbnailPath: `/data/thumbnails/${id}_thumb.jpg`,
    mediaType: 'image',
    aspectRatio: null,
    duration: null,
    isFavorite: false,
    isTemplate: false,
    tags: null,
    formatId: null,
    formatOverlay: null,
    createdAt: '2026-03-01T12:00:00+00:00',
    ...over,
  };
}

/** Whether a button refuses clicks: disabled, or unavailable while its work runs (it keeps the focus). */
export function unavailable(button: HTMLElement): boolean {
  return (button as HTMLButtonElement).disabled || button.getAttribute('aria-disabled') === 'true';
}

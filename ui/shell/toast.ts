import { writable } from 'svelte/store';
import { errorInWords } from './error_words';

export type ToastType = 'success' | 'error' | 'info';

export interface Toast {
  message: string;
  type: ToastType;
  /** An error's full text, when the message shows it shorter. */
  details?: string;
}

export const toast = writable<Toast | null>(null);

const ERROR_MS = 12000;
const OTHER_MS = 4000;
let clearTimer: ReturnType<typeof setTimeout> | null = null;
// The shown toast's clock: when it is due, or while held, the time it has left.
let shown: Toast | null = null;
let dueAt = 0;
let timeLeft = 0;
let holds = 0;

function startClock(ms: number): void {
  dueAt = Date.now() + ms;
  clearTimer = setTimeout(() => {
    clearTimer = null;
    shown = null;
    toast.set(null);
  }, ms);
}

function stopClock(): void {
  if (clearTimer !== null) clearTimeout(clearTimer);
  clearTimer = null;
}

/**
 * Shows one toast, replacing any shown; it clears itself after its own full time. An error
 * that ends in a service's answer shows the answer's message; its full text goes along.
 */
export function showToast(message: string, type: ToastType = 'info'): void {
  stopClock();
  const { words, full } = type === 'error' ? errorInWords(message) : { words: message, full: message };
  shown = words === full ? { message, type } : { message: words, type, details: full };
  holds = 0;
  toast.set(shown);
  startClock(type === 'error' ? ERROR_MS : OTHER_MS);
}

/**
 * Keeps `held` on screen while the user is on it (its control focused, the pointer over it):
 * its clock stops until the answered release, then runs on with the time it had left. Holds
 * of a toast that is no longer shown change nothing.
 */
export function holdToast(held: Toast): () => void {
  if (held !== shown) return () => {};
  if (holds++ === 0) {
    timeLeft = Math.max(0, dueAt - Date.now());
    stopClock();
  }
  let released = false;
  return () => {
    if (released || held !== shown) return;
    released = true;
    if (--holds === 0) startClock(timeLeft);
  };
}

/** A rejection as the text a toast shows. */
export function errorText(err: unknown): string {
  return String(err);
}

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

/**
 * Shows one toast, replacing any shown; it clears itself after its own full time. An error
 * that ends in a service's answer shows the answer's message; its full text goes along.
 */
export function showToast(message: string, type: ToastType = 'info'): void {
  if (clearTimer !== null) clearTimeout(clearTimer);
  const { words, full } = type === 'error' ? errorInWords(message) : { words: message, full: message };
  toast.set(words === full ? { message, type } : { message: words, type, details: full });
  clearTimer = setTimeout(
    () => {
      clearTimer = null;
      toast.set(null);
    },
    type === 'error' ? ERROR_MS : OTHER_MS,
  );
}

/** A rejection as the text a toast shows. */
export function errorText(err: unknown): string {
  return String(err);
}

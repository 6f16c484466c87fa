import { writable } from 'svelte/store';

export type ToastType = 'success' | 'error' | 'info';

export interface Toast {
  message: string;
  type: ToastType;
}

export const toast = writable<Toast | null>(null);

const ERROR_MS = 12000;
const OTHER_MS = 4000;
let clearTimer: ReturnType<typeof setTimeout> | null = null;

/** Shows one toast, replacing any shown; it clears itself after its own full time. */
export function showToast(message: string, type: ToastType = 'info'): void {
  if (clearTimer !== null) clearTimeout(clearTimer);
  toast.set({ message, type });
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

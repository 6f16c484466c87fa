// How long the user has been waiting on something the page cannot hurry (a service's answer,
// a sign-in in the browser), shown beside what is awaited.
import { readable } from 'svelte/store';

/** Seconds below a minute ("42 s"), then minutes and seconds ("2 min 5 s"). */
export function waitedText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds} s`;
  return `${Math.floor(seconds / 60)} min ${seconds % 60} s`;
}

/** The time now, renewed every second while anything shows a wait. */
export const clock = readable(Date.now(), (set) => {
  set(Date.now());
  const timer = setInterval(() => set(Date.now()), 1000);
  return () => clearInterval(timer);
});

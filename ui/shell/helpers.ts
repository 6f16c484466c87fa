import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

/** Joins class parts; of two conflicting utility classes the later one wins. */
export function mergeClasses(...parts: ClassValue[]): string {
  return twMerge(clsx(parts));
}

/**
 * A stored RFC 3339 time as month, day, hour and minute, in the user's locale and time zone
 * unless others are given.
 */
export function formatDate(value: string, locale?: string, timeZone?: string): string {
  return new Date(value).toLocaleString(locale, {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    timeZone,
  });
}

export function formatDuration(seconds: number): string {
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  const rest = seconds - 60 * minutes;
  return rest === 0 ? `${minutes} min` : `${minutes}m ${rest}s`;
}

export function truncate(text: string, n: number): string {
  return text.length <= n ? text : `${text.slice(0, n)}…`;
}

/** The last part of a path, for messages. */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** How far a slider's value lies along its track, as the percentage its filled part is drawn to. */
export function rangeFill(value: number, min: number, max: number): string {
  if (!(max > min)) return '0%';
  const share = Math.min(1, Math.max(0, (value - min) / (max - min)));
  return `${share * 100}%`;
}

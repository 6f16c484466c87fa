import { writable } from 'svelte/store';

export type ThemePreference = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

export const THEME_KEY = 'pxq-theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function prefersDark(): boolean {
  return typeof window !== 'undefined' && !!window.matchMedia && window.matchMedia(DARK_QUERY).matches;
}

/** The stored preference; "system" when storage is unavailable or holds anything else. */
export function readThemePreference(): ThemePreference {
  const store = storage();
  if (!store) return 'system';
  let value: string | null = null;
  try {
    value = store.getItem(THEME_KEY);
  } catch {
    return 'system';
  }
  return value === 'light' || value === 'dark' || value === 'system' ? value : 'system';
}

export const themePreference = writable<ThemePreference>(readThemePreference());

export function resolveTheme(preference: ThemePreference): ResolvedTheme {
  if (preference === 'system') return prefersDark() ? 'dark' : 'light';
  return preference;
}

export function applyTheme(preference: ThemePreference): ResolvedTheme {
  const resolved = resolveTheme(preference);
  const root = document.documentElement;
  root.classList.toggle('dark', resolved === 'dark');
  root.setAttribute('data-theme', resolved);
  return resolved;
}

export function setThemePreference(preference: ThemePreference): void {
  try {
    storage()?.setItem(THEME_KEY, preference);
  } catch {
    // Storage full or blocked: the choice still applies for this page's life.
  }
  themePreference.set(preference);
  applyTheme(preference);
}

/** Applies the stored preference and follows the platform while it is "system". Returns the stop function. */
export function initTheme(): () => void {
  const preference = readThemePreference();
  themePreference.set(preference);
  applyTheme(preference);
  if (typeof window === 'undefined' || !window.matchMedia) return () => {};
  const query = window.matchMedia(DARK_QUERY);
  const onChange = () => {
    if (readThemePreference() === 'system') applyTheme('system');
  };
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

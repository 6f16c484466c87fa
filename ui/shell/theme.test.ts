import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { applyTheme, initTheme, readThemePreference, setThemePreference, themePreference } from './theme';

// A controllable colour-scheme query.
function fakeScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  vi.spyOn(window, 'matchMedia').mockImplementation(() => query as unknown as MediaQueryList);
  return {
    listeners,
    switchTo(nowDark: boolean) {
      query.matches = nowDark;
      listeners.forEach((fn) => fn());
    },
  };
}

const root = () => document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root().className = '';
  root().removeAttribute('data-theme');
});
afterEach(() => vi.restoreAllMocks());

describe('readThemePreference', () => {
  it.each([
    [null, 'system'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['blue', 'system'],
    ['', 'system'],
  ])('stored %j reads as %s', (stored, pref) => {
    if (stored !== null) localStorage.setItem('pxq-theme', stored);
    expect(readThemePreference()).toBe(pref);
  });

  it('reads "system" when storage throws', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readThemePreference()).toBe('system');
  });
});

describe('applyTheme', () => {
  it.each([
    ['light', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
  ] as const)('%s with a dark platform %s resolves to %s', (pref, platformDark, resolved) => {
    fakeScheme(platformDark);
    root().classList.add('dark'); // must be removed again when light
    applyTheme(pref);
    expect(root().classList.contains('dark')).toBe(resolved === 'dark');
    expect(root().dataset.theme).toBe(resolved);
  });
});

describe('setThemePreference and initTheme', () => {
  it('stores the choice, updates the store and the root element', () => {
    fakeScheme(false);
    setThemePreference('dark');
    expect(localStorage.getItem('pxq-theme')).toBe('dark');
    expect(get(themePreference)).toBe('dark');
    expect(root().classList.contains('dark')).toBe(true);
  });

  it('follows the platform live while the preference is "system", and stops when asked', () => {
    localStorage.setItem('pxq-theme', 'blue');
    const scheme = fakeScheme(false);
    const stop = initTheme();
    expect(get(themePreference)).toBe('system');
    expect(root().dataset.theme).toBe('light');
    scheme.switchTo(true);
    expect(root().dataset.theme).toBe('dark');
    stop();
    expect(scheme.listeners.size).toBe(0);
  });

  it('ignores platform changes when "light" is stored', () => {
    localStorage.setItem('pxq-theme', 'light');
    const scheme = fakeScheme(false);
    initTheme();
    scheme.switchTo(true);
    expect(root().dataset.theme).toBe('light');
  });
});

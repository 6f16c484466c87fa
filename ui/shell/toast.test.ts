// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { showToast, toast } from './toast';

beforeEach(() => {
  vi.useFakeTimers();
  toast.set(null);
});
afterEach(() => vi.useRealTimers());

describe('showToast', () => {
  it.each([
    ['info', 4000],
    ['success', 4000],
    ['error', 12000],
  ] as const)('a %s toast stays %d ms', (type, ms) => {
    showToast('hello', type);
    expect(get(toast)).toEqual({ message: 'hello', type });
    vi.advanceTimersByTime(ms - 1);
    expect(get(toast)).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(get(toast)).toBeNull();
  });

  it('defaults to info', () => {
    showToast('x');
    expect(get(toast)?.type).toBe('info');
  });

  it('a replacing toast keeps its full time; the earlier clear removes nothing', () => {
    showToast('first', 'info');
    vi.advanceTimersByTime(2000);
    showToast('second', 'error');
    expect(get(toast)?.message).toBe('second');
    vi.advanceTimersByTime(2000); // the first toast's clear would have fired here
    expect(get(toast)?.message).toBe('second');
    vi.advanceTimersByTime(9999);
    expect(get(toast)).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(get(toast)).toBeNull();
  });

  it('two info toasts a second apart: the second shows for 4 s from its own start', () => {
    showToast('a');
    vi.advanceTimersByTime(1000);
    showToast('b');
    vi.advanceTimersByTime(3999);
    expect(get(toast)?.message).toBe('b');
    vi.advanceTimersByTime(1);
    expect(get(toast)).toBeNull();
  });
});

describe('error toasts', () => {
  it("show a service's answer in words and keep the full text for copying", () => {
    const full = 'API error: Image generation failed: {"code":"c","error":"Prompt was rejected."}';
    showToast(full, 'error');
    expect(get(toast)).toEqual({ message: 'API error: Image generation failed: Prompt was rejected.', type: 'error', details: full });
  });

  it.each([
    ['error', 'Not configured: xAI API key not set'],
    ['info', 'API error: {"error":"not an error toast"}'],
  ] as const)('a %s toast %s carries no details', (type, message) => {
    showToast(message, type);
    expect(get(toast)).toStrictEqual({ message, type });
  });
});

// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { holdToast, showToast, toast } from './toast';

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

describe('a held toast', () => {
  it('stays while held and goes with the time it had left once released', () => {
    showToast('failed', 'error');
    vi.advanceTimersByTime(10000);
    const release = holdToast(get(toast)!);
    vi.advanceTimersByTime(60000);
    expect(get(toast)?.message).toBe('failed');
    release();
    vi.advanceTimersByTime(1999);
    expect(get(toast)).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(get(toast)).toBeNull();
  });

  it('stays until the last of two holds ends (focus inside and the pointer over it)', () => {
    showToast('failed', 'error');
    const shown = get(toast)!;
    const focus = holdToast(shown);
    const pointer = holdToast(shown);
    focus();
    focus(); // a release counts once
    vi.advanceTimersByTime(20000);
    expect(get(toast)).not.toBeNull();
    pointer();
    vi.advanceTimersByTime(12000);
    expect(get(toast)).toBeNull();
  });

  it('a newer toast is not held by the hold of the one it replaced, nor released by it', () => {
    showToast('first', 'error');
    const release = holdToast(get(toast)!);
    showToast('second', 'info');
    vi.advanceTimersByTime(4000);
    expect(get(toast)).toBeNull();

    showToast('third', 'error');
    const third = holdToast(get(toast)!);
    release(); // the first toast's release leaves the third held
    vi.advanceTimersByTime(20000);
    expect(get(toast)?.message).toBe('third');
    third();
    vi.advanceTimersByTime(12000);
    expect(get(toast)).toBeNull();
  });

  it('a hold on a toast already gone changes nothing', () => {
    showToast('gone', 'info');
    const gone = get(toast)!;
    vi.advanceTimersByTime(4000);
    holdToast(gone);
    showToast('next', 'info');
    vi.advanceTimersByTime(4000);
    expect(get(toast)).toBeNull();
  });
});

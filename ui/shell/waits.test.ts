// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { RunCounter } from './runs';
import { clock, waitedText } from './waits';

afterEach(() => vi.useRealTimers());

describe('waitedText', () => {
  it.each([
    [0, '0 s'],
    [999, '0 s'],
    [1000, '1 s'],
    [59_999, '59 s'],
    [60_000, '1 min 0 s'],
    [125_400, '2 min 5 s'],
    [-300, '0 s'], // a clock set back a moment shows no negative wait
  ])('%d ms reads %s', (ms, text) => {
    expect(waitedText(ms)).toBe(text);
  });
});

describe('clock', () => {
  it('is current when first read and moves every second while watched, not otherwise', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const seen: number[] = [];
    const stop = clock.subscribe((now) => seen.push(now));
    vi.advanceTimersByTime(2500);
    stop();
    expect(seen).toEqual([1_000_000, 1_001_000, 1_002_000]);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('RunCounter.since', () => {
  it('holds when the first of overlapping runs began, and clears with the last', () => {
    vi.useFakeTimers({ now: 5_000 });
    const flag = writable(false);
    const runs = new RunCounter(flag);
    const endFirst = runs.start();
    vi.advanceTimersByTime(3_000);
    const endSecond = runs.start();
    expect(get(runs.since)).toBe(5_000);
    endFirst();
    expect([get(flag), get(runs.since)]).toEqual([true, 5_000]);
    endSecond();
    endSecond(); // ends once
    expect([get(flag), get(runs.since)]).toEqual([false, null]);
    runs.start();
    expect(get(runs.since)).toBe(8_000);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatDate, formatDuration, mergeClasses, rangeFill, truncate } from './helpers';

describe('formatDuration', () => {
  it.each([
    [0, '0s'],
    [12.5, '12.5s'],
    [59, '59s'],
    [60, '1 min'],
    [61, '1m 1s'],
    [90, '1m 30s'],
    [120, '2 min'],
    [125, '2m 5s'],
  ])('%s seconds → %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('truncate', () => {
  it.each([
    ['abc', 3, 'abc'],
    ['abcd', 3, 'abc…'],
    ['', 0, ''],
  ])('truncate(%j, %d) → %j', (text, n, out) => {
    expect(truncate(text, n)).toBe(out);
  });
});

describe('mergeClasses', () => {
  it('joins texts, lists and flag maps, skipping empty and false parts', () => {
    expect(mergeClasses('a', ['b', ['c']], { d: true, e: false }, '', false, null, undefined)).toBe('a b c d');
  });

  it.each([
    ['px-4 h-10', 'px-2', 'h-10 px-2'],
    ['bg-primary text-sm', 'bg-destructive', 'text-sm bg-destructive'],
    ['w-auto', 'w-full', 'w-full'],
    ['text-sm text-muted-foreground', 'text-xs', 'text-muted-foreground text-xs'],
  ])('a later conflicting class wins: %s + %s', (own, caller, out) => {
    expect(mergeClasses(own, caller)).toBe(out);
  });
});

describe('formatDate', () => {
  // Fixed locales and zones, so the expectations hold on any machine.
  it.each([
    ['2025-12-14T14:23:45.5+00:00', 'en-US', 'UTC', 'Dec 14, 02:23 PM'],
    ['2025-12-14T14:23:45.5+00:00', 'de-DE', 'UTC', '14. Dez., 14:23'],
    ['2025-12-14T14:23:45.5+00:00', 'en-GB', 'Asia/Tokyo', '14 Dec, 23:23'],
    // the zone moves the day back across the year's end
    ['2026-01-01T01:30:00+00:00', 'en-US', 'America/New_York', 'Dec 31, 08:30 PM'],
    ['soon', 'en-US', 'UTC', 'Invalid Date'],
  ])('%s in %s, %s → %s', (value, locale, zone, text) => {
    expect(formatDate(value, locale, zone)).toBe(text);
  });
});

describe('rangeFill', () => {
  it.each([
    [4, 1, 12, `${(3 / 11) * 100}%`],
    [24, 24, 96, '0%'],
    [96, 24, 96, '100%'],
    // A value outside the track, and a track of no length (a clip of 0.1 s or less), stay drawable.
    [5, 0, 4, '100%'],
    [0, 0, -0.1, '0%'],
  ])('%s on %s..%s → %s', (value, min, max, fill) => {
    expect(rangeFill(value, min, max)).toBe(fill);
  });
});

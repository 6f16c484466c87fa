import { describe, expect, it } from 'vitest';
import { formatDate, formatDuration, mergeClasses, truncate } from './helpers';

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
  it('shows month, day, hour and minute without year or seconds', () => {
    const text = formatDate('2025-12-14T14:23:45.5+00:00');
    expect(text).not.toMatch(/2025/);
    expect(text).not.toMatch(/45/);
    expect(text).toMatch(/Dec/);
  });

  it('gives the invalid-date text for a non-time', () => {
    expect(formatDate('soon')).toBe('Invalid Date');
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { CHECKLIST_STORAGE_KEY, doneCount, readTicks, toggleTick, writeTicks } from './help_checklist';

function memoryStorage(initial?: string) {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(CHECKLIST_STORAGE_KEY, initial);
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

describe('stored ticks', () => {
  it.each([
    [undefined, {}],
    ['', {}],
    ['{not json', {}],
    ['[true]', {}],
    ['null', {}],
    ['"keys"', {}],
    ['{"keys":true,"video":false}', { keys: true, video: false }],
  ])('%j reads as %j', (stored, ticks) => {
    expect(readTicks(memoryStorage(stored))).toEqual(ticks);
  });

  it('reads no ticks when storage is unavailable or throws', () => {
    expect(readTicks(null)).toEqual({});
    expect(
      readTicks({
        getItem: () => {
          throw new Error('denied');
        },
      }),
    ).toEqual({});
  });

  it('ticking and unticking keeps the key, its first-change order and unknown ids', () => {
    const storage = memoryStorage('{"old-id":true,"video":true}');
    let ticks = readTicks(storage);
    ticks = toggleTick(ticks, 'keys');
    writeTicks(storage, ticks);
    expect(storage.data.get(CHECKLIST_STORAGE_KEY)).toBe('{"old-id":true,"video":true,"keys":true}');
    expect(doneCount(ticks)).toBe(2); // unknown ids never count
    ticks = toggleTick(ticks, 'video');
    ticks = toggleTick(ticks, 'keys');
    writeTicks(storage, ticks);
    expect(storage.data.get(CHECKLIST_STORAGE_KEY)).toBe('{"old-id":true,"video":false,"keys":false}');
    expect(doneCount(ticks)).toBe(0);
  });

  it('counts only true ticks of the five items', () => {
    expect(doneCount({ keys: true, image: 'yes', post: true, editor: 1 })).toBe(2);
  });
});

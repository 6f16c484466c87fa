// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { loadSettled, retire, retiringCount, SETTLE_TIMEOUT_MS, type MediaElementLike } from './media_release';

// A media element whose load state the test sets, recording what is done to it.
class FakeMedia extends EventTarget implements MediaElementLike {
  readyState = 0;
  networkState = 2; // loading
  error: unknown = null;
  calls: string[] = [];
  pause() {
    this.calls.push('pause');
  }
  removeAttribute(name: string) {
    this.calls.push(`remove ${name}`);
  }
  load() {
    this.calls.push('load');
  }
}

const RELEASED = ['pause', 'remove src', 'load'];

afterEach(() => vi.useRealTimers());

describe('loadSettled', () => {
  it.each([
    ['loading, nothing known yet', { readyState: 0, networkState: 2 }, false],
    ['metadata known', { readyState: 1, networkState: 2 }, true],
    ['enough data', { readyState: 4, networkState: 1 }, true],
    ['failed', { readyState: 0, networkState: 2, error: { code: 4 } }, true],
    ['no source at all', { readyState: 0, networkState: 0 }, true],
    ['no usable source', { readyState: 0, networkState: 3 }, true],
  ])('%s', (_, state, settled) => {
    expect(loadSettled(Object.assign(new FakeMedia(), state))).toBe(settled);
  });
});

describe('retire', () => {
  it('releases a settled element at once', () => {
    const media = Object.assign(new FakeMedia(), { readyState: 1 });
    retire(media);
    expect(media.calls).toEqual(RELEASED);
    expect(retiringCount()).toBe(0);
  });

  it.each(['loadedmetadata', 'error', 'abort', 'emptied'])(
    'keeps a loading element untouched until "%s", then releases it once',
    (event) => {
      const media = new FakeMedia();
      retire(media);
      retire(media); // removed twice: still one release
      expect(media.calls).toEqual([]);
      expect(retiringCount()).toBe(1);
      media.dispatchEvent(new Event(event));
      expect(media.calls).toEqual(RELEASED);
      media.dispatchEvent(new Event('loadedmetadata'));
      expect(media.calls).toEqual(RELEASED);
      expect(retiringCount()).toBe(0);
    },
  );

  it('releases a load that never settles after the time-out', () => {
    vi.useFakeTimers();
    const media = new FakeMedia();
    retire(media);
    vi.advanceTimersByTime(SETTLE_TIMEOUT_MS - 1);
    expect(media.calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(media.calls).toEqual(RELEASED);
    media.dispatchEvent(new Event('error'));
    expect(media.calls).toEqual(RELEASED);
  });
});

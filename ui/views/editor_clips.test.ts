// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  type EditorClip,
  applyInOut,
  applyWaveformTrim,
  buildExportArgs,
  counterText,
  clipLengthText,
  exportBlocker,
  knownDuration,
  moveClip,
  newClip,
  removeClip,
  shouldPauseAt,
} from './editor_clips';

function clip(startSec: number, endSec: number, duration = 10, id = 'c'): EditorClip {
  return { id, filePath: `/v/${id}.mp4`, label: id, duration, startSec, endSec };
}

const burnOff = { enabled: false, text: '', position: 'bottom' as const, fontSize: 48 };

describe('new clips', () => {
  it('start over the whole length with a fresh id each time', () => {
    const a = newClip('/v/a.mp4', 'a', 12.5);
    const b = newClip('/v/a.mp4', 'a', 12.5);
    expect(a).toMatchObject({ startSec: 0, endSec: 12.5, duration: 12.5 });
    expect(a.id).not.toBe(b.id);
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it.each([
    [15, 15],
    [0, null],
    [-3, null],
    [null, null],
    [undefined, null],
  ])('take a stored duration of %s as %s', (stored, expected) => {
    expect(knownDuration(stored)).toBe(expected);
  });
});

describe('In/Out sliders', () => {
  it.each([
    // moved, value, start, end -> start, end
    ['in', 3, 0, 10, 3, 10],
    ['out', 7, 3, 10, 3, 7],
    ['in', 5, 0, 5.05, 5, 5.5], // In meets Out: Out pushed 0.5 s on
    ['in', 9.9, 0, 10, 9.9, 10], // pushed, but not past the clip's end
    ['out', 4, 3.95, 10, 3.5, 4], // Out meets In: In pulled 0.5 s back
    ['out', 0.1, 3, 10, 0, 0.1], // Out at its minimum drags In to 0
    ['in', -1, 2, 10, 0, 10],
    ['out', 12, 2, 10, 2, 10],
  ] as const)('%s to %s with [%s, %s] gives [%s, %s]', (moved, value, start, end, wantStart, wantEnd) => {
    const next = applyInOut(clip(start, end), moved, value);
    expect(next.startSec).toBeCloseTo(wantStart, 9);
    expect(next.endSec).toBeCloseTo(wantEnd, 9);
  });

  it('leave the original clip untouched', () => {
    const original = clip(0, 10);
    applyInOut(original, 'in', 4);
    expect(original.startSec).toBe(0);
  });

  it('keep a clip of zero length at zero', () => {
    expect(applyInOut(clip(0, 0, 0), 'in', 0)).toMatchObject({ startSec: 0, endSec: 0 });
  });
});

describe('waveform trims', () => {
  it.each([
    [-1, 12, 0, 10],
    [2, 2.02, 2, 2.02], // no minimum length from the waveform
    [3, 3, 3, 3],
  ])('%s..%s becomes %s..%s', (start, end, wantStart, wantEnd) => {
    expect(applyWaveformTrim(clip(0, 10), start, end)).toMatchObject({ startSec: wantStart, endSec: wantEnd });
  });
});

describe('timeline order and removal', () => {
  const list = [clip(0, 1, 1, 'a'), clip(0, 1, 1, 'b'), clip(0, 1, 1, 'c')];
  const ids = (clips: EditorClip[]) => clips.map((c) => c.id);

  it('swaps with a neighbour and does nothing at either end', () => {
    expect(ids(moveClip(list, 0, 1))).toEqual(['b', 'a', 'c']);
    expect(ids(moveClip(list, 2, -1))).toEqual(['a', 'c', 'b']);
    expect(ids(moveClip(list, 0, -1))).toEqual(['a', 'b', 'c']);
    expect(ids(moveClip(list, 2, 1))).toEqual(['a', 'b', 'c']);
  });

  it.each([
    ['b', 'b', 'a'], // removing the selected clip selects the first remaining
    ['a', 'a', 'b'],
    ['a', 'c', 'c'], // removing another keeps the selection
  ])('removing %s while %s is selected leaves %s selected', (removed, selected, want) => {
    const next = removeClip(list, selected, removed);
    expect(ids(next.clips)).not.toContain(removed);
    expect(next.selectedId).toBe(want);
  });

  it('selects nothing once the last clip is gone', () => {
    expect(removeClip([clip(0, 1, 1, 'a')], 'a', 'a')).toEqual({ clips: [], selectedId: null });
  });
});

describe('header counter', () => {
  it.each([
    [[], '0 clips · 0s'],
    [[clip(0, 15, 15)], '1 clip · 15s'],
    [[clip(0, 20, 20), clip(5, 25, 30), clip(0, 20, 20)], '3 clips · 1 min'],
    [[clip(0, 14.6, 20)], '1 clip · 15s'],
    [[clip(5, 3, 10), clip(0, 4, 10)], '2 clips · 4s'], // an inverted range counts as nothing
  ])('%j reads %s', (clips, text) => {
    expect(counterText(clips)).toBe(text);
  });

  it('card line shows one decimal', () => {
    expect(clipLengthText(clip(1.25, 4, 7))).toBe('2.8s of 7.0s');
    expect(clipLengthText(clip(0, 0, 0))).toBe('0.0s of 0.0s');
  });
});

describe('export request', () => {
  it('sends every clip in order with its raw range', () => {
    const args = buildExportArgs([clip(0.1 + 0.2, 4, 10, 'a'), clip(1, 2.5, 3, 'b')], 'My cut', burnOff);
    expect(args).toEqual({
      segments: [
        { filePath: '/v/a.mp4', startSeconds: 0.30000000000000004, endSeconds: 4 },
        { filePath: '/v/b.mp4', startSeconds: 1, endSeconds: 2.5 },
      ],
      prompt: 'My cut',
      caption: null,
    });
  });

  it.each([
    ['  ', 'Edited video'],
    ['', 'Edited video'],
    ['  Trip  ', 'Trip'],
  ])('project name %j is sent as %j', (name, prompt) => {
    expect(buildExportArgs([clip(0, 1)], name, burnOff).prompt).toBe(prompt);
  });

  it.each([
    [{ ...burnOff, text: 'words' }, null],
    [{ enabled: true, text: '  LOL  ', position: 'top' as const, fontSize: 64 }, { text: 'LOL', position: 'top', fontSize: 64 }],
    [{ enabled: true, text: '\u0000 Hi\tthere \u001b', position: 'top' as const, fontSize: 64 }, { text: 'Hi\tthere', position: 'top', fontSize: 64 }],
    [{ enabled: true, text: '\u0000\u0000', position: 'top' as const, fontSize: 64 }, null],
  ])('burn-in %j sends caption %j', (burn, caption) => {
    expect(buildExportArgs([clip(0, 1)], '', burn).caption).toEqual(caption);
  });

  it.each([
    [0, burnOff, 'Add at least one clip'],
    [0, { ...burnOff, enabled: true }, 'Add at least one clip'],
    [1, { ...burnOff, enabled: true, text: '   ' }, 'Enter caption text or disable burn-in'],
    [1, { ...burnOff, enabled: true, text: '\u0000\t\u007f\u0085' }, 'Enter caption text or disable burn-in'],
    [1, { ...burnOff, text: '   ' }, null],
    [2, { ...burnOff, enabled: true, text: 'x' }, null],
  ])('with %s clips and %j the blocker is %s', (count, burn, blocker) => {
    expect(exportBlocker(count, burn)).toBe(blocker);
  });
});

describe('stop at the Out point', () => {
  it.each([
    [3.9, false],
    [3.96, true],
    [5, true],
  ])('at %s s pauses: %s', (time, pause) => {
    expect(shouldPauseAt(time, clip(1, 4))).toBe(pause);
  });

  it('never pauses without a selected clip', () => {
    expect(shouldPauseAt(100, null)).toBe(false);
  });
});

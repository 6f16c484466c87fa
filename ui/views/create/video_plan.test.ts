// @vitest-environment node
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  durationInWords,
  extendedLengthNote,
  firstProgressText,
  planVideo,
  progressWithoutElapsed,
  progressWithWaited,
  shortClipInstructions,
  VIDEO_LENGTHS,
} from './video_plan';

describe('planVideo', () => {
  // [seconds asked, target, strategy, segments, first clip, first progress text]
  it.each([
    [5, 5, 'trim', 1, 5, 'Generating 5s clip (trim to 5s)…'],
    [10, 10, 'trim', 1, 10, 'Generating 10s clip (trim to 10s)…'],
    [15, 15, 'direct', 1, 15, 'Starting video generation…'],
    [30, 30, 'extend', 3, 15, 'Generating segment 1/3…'],
    [60, 60, 'extend', 6, 15, 'Generating segment 1/6…'],
    [120, 120, 'extend', 12, 15, 'Generating segment 1/12…'],
    // outside the offered lengths
    [0, 1, 'trim', 1, 1, 'Generating 1s clip (trim to 1s)…'],
    [-7, 1, 'trim', 1, 1, 'Generating 1s clip (trim to 1s)…'],
    [10.4, 10, 'trim', 1, 10, 'Generating 10s clip (trim to 10s)…'],
    [10.5, 11, 'extend', 1, 15, 'Generating segment 1/1…'],
    [12, 12, 'extend', 1, 15, 'Generating segment 1/1…'],
    [14.5, 15, 'direct', 1, 15, 'Starting video generation…'],
    [16, 16, 'extend', 2, 15, 'Generating segment 1/2…'],
    [25, 25, 'extend', 2, 15, 'Generating segment 1/2…'],
    [26, 26, 'extend', 3, 15, 'Generating segment 1/3…'],
    [200, 120, 'extend', 12, 15, 'Generating segment 1/12…'],
    [Number.NaN, 1, 'trim', 1, 1, 'Generating 1s clip (trim to 1s)…'],
  ])('%s s → %s s, %s, %s segment(s), first clip %s s', (asked, target, strategy, segments, clip, first) => {
    const plan = planVideo('  a fox  ', asked);
    expect(plan).toMatchObject({
      userPrompt: 'a fox',
      targetSeconds: target,
      strategy,
      segmentCount: segments,
      apiClipSeconds: clip,
    });
    expect(firstProgressText(plan)).toBe(first);
  });

  it('puts the short-clip instructions before the trimmed scene', () => {
    expect(planVideo(' dog ', 5).apiPrompt).toBe(
      'Create a SHORT 5-second video. Front-load all key action, subject, and visual impact in the opening ' +
        'seconds. Fast-paced, immediate hook — no slow establishing shots or long fades. End decisively; do ' +
        'not pad with extra footage beyond the core moment. Scene: dog',
    );
  });

  it('sends the trimmed text alone for exactly 15 seconds', () => {
    const plan = planVideo('  a calm sea ', 15);
    expect(plan.apiPrompt).toBe('a calm sea');
    expect(plan.userPrompt).toBe('a calm sea');
  });

  // The instructions' body, word for word as the back end has it too.
  const OPENING_BODY =
    'Establish the scene with consistent style, lighting, color grade, and subject. Design motion and ' +
    'composition so the clip can continue seamlessly into the next segment. Smooth, professional camera ' +
    'work suitable for social or documentary use.';

  it.each([
    [120, 'Create the opening segment of a 2 minutes cinematic video (12 parts). '],
    [60, 'Create the opening segment of a 1 minute cinematic video (6 parts). '],
    [30, 'Create the opening segment of a 30 seconds cinematic video (3 parts). '],
    [75, 'Create the opening segment of a 1m 15s cinematic video (7 parts). '],
    [12, 'Create the opening segment of a 12 seconds cinematic video (1 parts). '],
  ])('extended %s s: the opening instructions, then the trimmed scene', (seconds, opening) => {
    expect(planVideo(' x ', seconds).apiPrompt).toBe(`${opening}${OPENING_BODY} Scene: x`);
  });

  it('short instructions name the clip length in their first sentence', () => {
    expect(shortClipInstructions(7)).toBe(
      'Create a SHORT 7-second video. Front-load all key action, subject, and visual impact in the opening ' +
        'seconds. Fast-paced, immediate hook — no slow establishing shots or long fades. End decisively; do ' +
        'not pad with extra footage beyond the core moment.',
    );
  });
});

describe('durationInWords', () => {
  it.each([
    [1, '1 seconds'],
    [59, '59 seconds'],
    [60, '1 minute'],
    [90, '1m 30s'],
    [120, '2 minutes'],
    [125, '2m 5s'],
  ])('%s → %s', (s, words) => expect(durationInWords(s)).toBe(words));
});

describe('lengths', () => {
  it('offers six lengths in order', () => {
    expect(VIDEO_LENGTHS.map((l) => l.label)).toEqual(['5s', '10s', '15s', '30s', '1 min', '2 min']);
  });

  it.each([
    [15, ''],
    [30, 'Grok generates 15s clips, then extends up to 10s per segment — longer clips are stitched automatically. Need longer? Generate multiple clips to your Vault and assemble them in a video editor.'],
    [60, 'Grok generates 15s clips, then extends up to 10s per segment — longer clips are stitched automatically. Expect several API calls and a few minutes of rendering. Need longer? Generate multiple clips to your Vault and assemble them in a video editor.'],
  ])('note for %s s', (seconds, note) => expect(extendedLengthNote(seconds)).toBe(note));
});

// The back end plans from the same table; both sides must give the same plan for every case.
describe('plans shared with the back end', () => {
  const table = JSON.parse(
    readFileSync(resolve(__dirname, '../../../tests/fixtures/video_plan_cases.json'), 'utf8'),
  ) as { cases: ({ prompt: string; duration: number } & Record<string, unknown>)[] };

  it.each(table.cases.map((c) => [c.duration, c] as const))('%s s agrees with the shared table', (_, c) => {
    const { prompt, duration, ...expected } = c;
    expect(planVideo(prompt, duration)).toEqual(expected);
  });
});

describe('progressWithoutElapsed', () => {
  it.each([
    ['Rendering… 45% (1 min elapsed)', 'Rendering… 45%'],
    ['Still rendering… (0 min elapsed)', 'Still rendering…'],
    ['Rendering (queued)… 10% (2 min)', 'Rendering (queued)… 10%'],
    ['Still rendering (queued)… (12 min elapsed)', 'Still rendering (queued)…'],
    ['Rendering video… (this may take several minutes)', 'Rendering video… (this may take several minutes)'],
    ['Extending segment 2/4 (+10s)…', 'Extending segment 2/4 (+10s)…'],
    ['Starting video generation…', 'Starting video generation…'],
  ])('%s reads %s', (text, shown) => {
    expect(progressWithoutElapsed(text)).toBe(shown);
  });
});

describe('progressWithWaited', () => {
  it.each([
    ['Rendering… 45% (0 min elapsed)', '42 s', 'Rendering… 45% (42 s elapsed)'],
    ['Rendering (queued)… 10% (2 min)', '2 min 3 s', 'Rendering (queued)… 10% (2 min 3 s elapsed)'],
    ['Downloading video…', '42 s', 'Downloading video…'],
  ])('%s after %s reads %s', (text, waited, shown) => {
    expect(progressWithWaited(text, waited)).toBe(shown);
  });
});

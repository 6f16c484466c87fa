// How a video of a given length is rendered. The back end plans again from the same
// user text and length by the same rules, so the texts here must stay word for word.

export type VideoStrategy = 'trim' | 'direct' | 'extend';

export interface VideoPlan {
  apiPrompt: string;
  userPrompt: string;
  targetSeconds: number;
  apiClipSeconds: number;
  strategy: VideoStrategy;
  segmentCount: number;
}

export const MAX_VIDEO_SECONDS = 120;
/** Length of the first rendered clip of a direct or extended video. */
export const OPENING_CLIP_SECONDS = 15;
/** Longest short clip that is rendered at its own length and trimmed. */
export const SHORT_CLIP_MAX_SECONDS = 10;
export const EXTENSION_SECONDS = 10;

export function durationInWords(s: number): string {
  if (s < 60) return `${s} seconds`;
  const m = Math.floor(s / 60);
  const r = s % 60;
  if (r === 0) return m === 1 ? `${m} minute` : `${m} minutes`;
  return `${m}m ${r}s`;
}

export function shortClipInstructions(n: number): string {
  return (
    `Create a SHORT ${n}-second video. Front-load all key action, subject, and visual impact in the ` +
    'opening seconds. Fast-paced, immediate hook — no slow establishing shots or long fades. ' +
    'End decisively; do not pad with extra footage beyond the core moment.'
  );
}

export function openingSegmentInstructions(seconds: number, parts: number): string {
  return (
    `Create the opening segment of a ${durationInWords(seconds)} cinematic video (${parts} parts). ` +
    'Establish the scene with consistent style, lighting, color grade, and subject. Design motion and ' +
    'composition so the clip can continue seamlessly into the next segment. Smooth, professional camera ' +
    'work suitable for social or documentary use.'
  );
}

/** Whole seconds, halves upward, within 1..120 (a non-number counts as 1). */
export function clampVideoSeconds(seconds: number): number {
  if (Number.isNaN(seconds)) return 1;
  return Math.min(MAX_VIDEO_SECONDS, Math.max(1, Math.round(seconds)));
}

export function planVideo(prompt: string, seconds: number): VideoPlan {
  const userPrompt = prompt.trim();
  const targetSeconds = clampVideoSeconds(seconds);
  const segmentCount =
    targetSeconds <= OPENING_CLIP_SECONDS
      ? 1
      : 1 + Math.ceil((targetSeconds - OPENING_CLIP_SECONDS) / EXTENSION_SECONDS);

  if (targetSeconds <= SHORT_CLIP_MAX_SECONDS) {
    return {
      apiPrompt: `${shortClipInstructions(targetSeconds)} Scene: ${userPrompt}`,
      userPrompt,
      targetSeconds,
      apiClipSeconds: Math.min(OPENING_CLIP_SECONDS, Math.max(1, targetSeconds)),
      strategy: 'trim',
      segmentCount: 1,
    };
  }
  if (targetSeconds === OPENING_CLIP_SECONDS) {
    return {
      apiPrompt: userPrompt,
      userPrompt,
      targetSeconds,
      apiClipSeconds: OPENING_CLIP_SECONDS,
      strategy: 'direct',
      segmentCount: 1,
    };
  }
  return {
    apiPrompt: `${openingSegmentInstructions(targetSeconds, segmentCount)} Scene: ${userPrompt}`,
    userPrompt,
    targetSeconds,
    apiClipSeconds: OPENING_CLIP_SECONDS,
    strategy: 'extend',
    segmentCount,
  };
}

/** The text the page shows the moment a render starts, before the back end's first event. */
export function firstProgressText(plan: VideoPlan): string {
  switch (plan.strategy) {
    case 'trim':
      return `Generating ${plan.apiClipSeconds}s clip (trim to ${plan.targetSeconds}s)…`;
    case 'extend':
      return `Generating segment 1/${plan.segmentCount}…`;
    default:
      return 'Starting video generation…';
  }
}

/** The lengths offered, in button order. */
export const VIDEO_LENGTHS: readonly { label: string; seconds: number }[] = [
  { label: '5s', seconds: 5 },
  { label: '10s', seconds: 10 },
  { label: '15s', seconds: 15 },
  { label: '30s', seconds: 30 },
  { label: '1 min', seconds: 60 },
  { label: '2 min', seconds: 120 },
];

export const isExtendedLength = (seconds: number) => seconds > OPENING_CLIP_SECONDS;

/** The note under the length buttons for an extended length; empty otherwise. */
export function extendedLengthNote(seconds: number): string {
  if (!isExtendedLength(seconds)) return '';
  const parts = [
    'Grok generates 15s clips, then extends up to 10s per segment — longer clips are stitched automatically.',
  ];
  if (seconds >= 60) parts.push('Expect several API calls and a few minutes of rendering.');
  parts.push('Need longer? Generate multiple clips to your Vault and assemble them in a video editor.');
  return parts.join(' ');
}

// The back end's rendering texts end in whole minutes counted per segment ("(0 min elapsed)");
// the page counts the whole wait itself, in seconds below a minute.
const MINUTES_ELAPSED = /\s*\(\d+ min(?: elapsed)?\)$/;

/** A progress text without its trailing minute count. */
export function progressWithoutElapsed(text: string): string {
  return text.replace(MINUTES_ELAPSED, '');
}

/** A progress text whose minute count, when it has one, reads the page's own count instead. */
export function progressWithWaited(text: string, waited: string): string {
  return MINUTES_ELAPSED.test(text) ? `${progressWithoutElapsed(text)} (${waited} elapsed)` : text;
}

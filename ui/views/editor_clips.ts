// Timeline model of the Editor: plain functions over clip lists so the rules can be
// checked without a player, a waveform or the bridge.
import { formatDuration } from '../shell/helpers';
import type { CaptionBurnOptions, EditSegment } from '../shell/types';

export interface EditorClip {
  id: string;
  filePath: string;
  label: string;
  duration: number;
  startSec: number;
  endSec: number;
}

export type CaptionPosition = 'top' | 'center' | 'bottom';

export interface ExportArgs {
  segments: EditSegment[];
  prompt: string;
  caption: CaptionBurnOptions | null;
}

export interface BurnInSettings {
  enabled: boolean;
  text: string;
  position: CaptionPosition;
  fontSize: number;
}

// Shortest clip the sliders leave behind; a collision pushes the other edge this far away.
const MIN_SLIDER_GAP = 0.1;
const COLLISION_PUSH = 0.5;
// Playback stops this much before the Out point so the next frame does not show.
export const OUT_POINT_LEAD = 0.05;

export function newClip(filePath: string, label: string, duration: number): EditorClip {
  return { id: crypto.randomUUID(), filePath, label, duration, startSec: 0, endSec: duration };
}

// A vault item's stored duration is used only when it is a positive number.
export function knownDuration(duration: number | null | undefined): number | null {
  return typeof duration === 'number' && duration > 0 ? duration : null;
}

export function applyInOut(clip: EditorClip, moved: 'in' | 'out', value: number): EditorClip {
  const next = { ...clip };
  if (moved === 'in') next.startSec = value;
  else next.endSec = value;
  if (next.startSec < 0) next.startSec = 0;
  if (next.endSec > next.duration) next.endSec = next.duration;
  if (next.startSec >= next.endSec - MIN_SLIDER_GAP) {
    if (moved === 'in') next.endSec = Math.min(next.duration, next.startSec + COLLISION_PUSH);
    else next.startSec = Math.max(0, next.endSec - COLLISION_PUSH);
  }
  return next;
}

// A waveform trim only keeps the range inside the clip; it may leave it very short.
export function applyWaveformTrim(clip: EditorClip, start: number, end: number): EditorClip {
  return { ...clip, startSec: Math.max(0, start), endSec: Math.min(clip.duration, end) };
}

export function replaceClip(clips: EditorClip[], clip: EditorClip): EditorClip[] {
  return clips.map((c) => (c.id === clip.id ? clip : c));
}

export function moveClip(clips: EditorClip[], index: number, delta: -1 | 1): EditorClip[] {
  const target = index + delta;
  if (index < 0 || index >= clips.length || target < 0 || target >= clips.length) return clips;
  const next = clips.slice();
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

export function removeClip(
  clips: EditorClip[],
  selectedId: string | null,
  id: string,
): { clips: EditorClip[]; selectedId: string | null } {
  const rest = clips.filter((c) => c.id !== id);
  if (selectedId !== id) return { clips: rest, selectedId };
  return { clips: rest, selectedId: rest.length > 0 ? rest[0].id : null };
}

export function totalLength(clips: EditorClip[]): number {
  return clips.reduce((sum, c) => sum + Math.max(0, c.endSec - c.startSec), 0);
}

export function counterText(clips: EditorClip[]): string {
  const n = clips.length;
  return `${n} ${n === 1 ? 'clip' : 'clips'} · ${formatDuration(Math.round(totalLength(clips)))}`;
}

export function clipLengthText(clip: EditorClip): string {
  return `${(clip.endSec - clip.startSec).toFixed(1)}s of ${clip.duration.toFixed(1)}s`;
}

// The caption as it is burned in: blanks and control characters at either
// end draw nothing (a caption of them alone is no caption).
export function captionText(raw: string): string {
  return raw.replace(/^[\s\p{Cc}]+|[\s\p{Cc}]+$/gu, '');
}

// The reason the export cannot start, or null when it can.
export function exportBlocker(clipCount: number, burnIn: BurnInSettings): string | null {
  if (clipCount === 0) return 'Add at least one clip';
  if (burnIn.enabled && captionText(burnIn.text) === '') return 'Enter caption text or disable burn-in';
  return null;
}

export function buildExportArgs(clips: EditorClip[], projectName: string, burnIn: BurnInSettings): ExportArgs {
  const text = captionText(burnIn.text);
  return {
    segments: clips.map((c) => ({ filePath: c.filePath, startSeconds: c.startSec, endSeconds: c.endSec })),
    prompt: projectName.trim() || 'Edited video',
    caption:
      burnIn.enabled && text !== '' ? { text, position: burnIn.position, fontSize: burnIn.fontSize } : null,
  };
}

export function shouldPauseAt(currentTime: number, clip: EditorClip | null): boolean {
  return clip !== null && currentTime >= clip.endSec - OUT_POINT_LEAD;
}

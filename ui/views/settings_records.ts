// How the Settings view's usage tiles read the usage record.
import type { UsageStats } from '../shell/types';

export function costText(usd: number): string {
  return `$${usd.toFixed(2)}`;
}

export const USAGE_TILES: { label: string; value: (u: UsageStats) => string }[] = [
  { label: 'Images generated', value: (u) => String(u.imageGenerations) },
  { label: 'Videos generated', value: (u) => String(u.videoGenerations) },
  { label: 'Image edits', value: (u) => String(u.imageEdits) },
  { label: 'Captions created', value: (u) => String(u.captions) },
  { label: 'Posts to X', value: (u) => String(u.posts) },
  { label: 'Est. API cost', value: (u) => costText(u.estimatedCostUsd) },
];

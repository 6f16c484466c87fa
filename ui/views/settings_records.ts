// How the Settings view reads its records: the usage tiles, the brand kit's draft.
import type { BrandKitDraft } from '../shell/stores';
import type { BrandKit, UsageStats } from '../shell/types';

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

// The brand kit fields the user edits in Settings; the others are kept as the back end has them.
const EDITED_FIELDS = ['name', 'primaryColor', 'accentColor', 'showWatermark'] as const;

/** The draft after a load: the loaded kit, with the user's unsaved edits kept over it. */
export function keptBrandKitEdits(loaded: BrandKit, draft: BrandKitDraft | null): BrandKitDraft {
  if (!draft?.edited) return { kit: { ...loaded }, edited: false };
  const kit = { ...loaded };
  for (const field of EDITED_FIELDS) (kit as Record<string, unknown>)[field] = draft.kit[field];
  return { kit, edited: true };
}

/** Whether two kits hold the same values. */
export function sameBrandKit(a: BrandKit, b: BrandKit): boolean {
  return (Object.keys(a) as (keyof BrandKit)[]).every((key) => a[key] === b[key]);
}

// The Help view's setup checklist and its ticks, kept in the page's web storage.
import type { MediaMode, ViewId } from '../shell/stores';

export const CHECKLIST_STORAGE_KEY = 'pxq-checklist-done';


export interface ChecklistItem {
  id: string;
  title: string;
  summary: string;
  view: ViewId;
  mediaMode?: MediaMode;
}

export const CHECKLIST: ChecklistItem[] = [
  {
    id: 'keys',
    title: 'Connect your APIs',
    summary: 'Add xAI + X keys in Settings, then connect your X account.',
    view: 'settings',
  },
  {
    id: 'image',
    title: 'Generate an image',
    summary: 'Create tab → write a prompt → Generate Variations → pick your favorite.',
    view: 'workspace',
    mediaMode: 'image',
  },
  {
    id: 'video',
    title: 'Generate a video',
    summary: 'Switch to Video → pick 10–15s → Generate Video (takes a few minutes).',
    view: 'workspace',
    mediaMode: 'video',
  },
  {
    id: 'editor',
    title: 'Edit & stitch clips',
    summary: 'Editor tab → add Vault clips → trim → optional caption → Export.',
    view: 'editor',
  },
  { id: 'post', title: 'Post to X', summary: 'Create tab → add caption → Post to X.', view: 'workspace' },
];

export type Ticks = Record<string, unknown>;

// Anything but a stored JSON object reads as no ticks; the stored text stays until the next tick.
export function readTicks(storage: Pick<Storage, 'getItem'> | null): Ticks {
  try {
    const text = storage?.getItem(CHECKLIST_STORAGE_KEY);
    if (!text) return {};
    const parsed: unknown = JSON.parse(text);
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Ticks) : {};
  } catch {
    return {};
  }
}

export function isTicked(ticks: Ticks, id: string): boolean {
  return ticks[id] === true;
}

// Flips one tick and keeps every other entry, ids outside the list included.
export function toggleTick(ticks: Ticks, id: string): Ticks {
  return { ...ticks, [id]: !isTicked(ticks, id) };
}

export function writeTicks(storage: Pick<Storage, 'setItem'> | null, ticks: Ticks): void {
  try {
    storage?.setItem(CHECKLIST_STORAGE_KEY, JSON.stringify(ticks));
  } catch {
    // Storage refused (quota or privacy mode): the ticks still hold for this visit.
  }
}

export function doneCount(ticks: Ticks): number {
  return CHECKLIST.filter((item) => isTicked(ticks, item.id)).length;
}

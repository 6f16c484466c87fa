// Pure parts of the Vault view: which file previews an item, what its hand-overs carry.
import { truncate } from '../shell/helpers';
import type { EditorSeedClip } from '../shell/stores';
import type { FormatOverlay, GeneratedMedia, MediaType, VaultItem } from '../shell/types';

export const SEED_LABEL_LENGTH = 40;

// The file that previews the item (a vault item or a generated one); a video without a
// thumbnail has none (the video itself is never read for a preview).
export function previewSource(item: Pick<VaultItem, 'mediaType' | 'thumbnailPath' | 'filePath'>): string | null {
  if (item.mediaType === 'video') return item.thumbnailPath || null;
  return item.thumbnailPath || item.filePath;
}

export function seedClipFor(item: VaultItem): EditorSeedClip {
  return { filePath: item.filePath, label: truncate(item.prompt, SEED_LABEL_LENGTH) };
}

export function remixRecord(item: VaultItem): GeneratedMedia {
  return {
    id: item.id,
    filePath: item.filePath,
    thumbnailPath: item.thumbnailPath,
    prompt: item.prompt,
    url: null,
    mediaType: 'video',
    duration: item.duration,
  };
}

// The stored overlay as the format panel expects it: an object, empty when the text is
// missing or is not a JSON object.
export function parseOverlay(text: string | null | undefined): FormatOverlay {
  if (!text) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)
      ? (parsed as FormatOverlay)
      : {};
  } catch {
    return {};
  }
}

export function downloadName(item: { id: string; mediaType: MediaType | string }): string {
  const ext = item.mediaType === 'video' ? 'mp4' : 'png';
  return `pixorra-${item.id.slice(0, 8)}.${ext}`;
}

export interface ListingFilters {
  search: string;
  favoritesOnly: boolean;
}

/**
 * What an empty listing says: an empty vault (which offers the way to Create), or a
 * filter that matched nothing.
 */
export function emptyListingText(filters: ListingFilters): { title: string; detail: string | null; offersCreate: boolean } {
  if (filters.search !== '') return { title: 'No items match your search', detail: null, offersCreate: false };
  if (filters.favoritesOnly) return { title: 'No favorites yet', detail: null, offersCreate: false };
  return {
    title: 'Your vault is empty',
    detail: 'Generated images and videos are automatically saved here',
    offersCreate: true,
  };
}

/** The search the listing is asked for: none when the field is empty, else the text as typed. */
export function searchArgument(filters: ListingFilters): string | undefined {
  return filters.search === '' ? undefined : filters.search;
}

export function sameFilters(a: ListingFilters, b: ListingFilters): boolean {
  return a.search === b.search && a.favoritesOnly === b.favoritesOnly;
}

/** What the view says when a listing failed; `hasCards` when older cards are still shown. */
export function listingFailedText(reason: string, hasCards: boolean): string {
  const sentence = /[.!?…]$/.test(reason) ? reason : `${reason}.`;
  const notice = `The vault could not be listed: ${sentence}`;
  return hasCards ? `${notice} The cards below are from the last listing that loaded.` : notice;
}

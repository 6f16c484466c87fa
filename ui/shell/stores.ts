// The page's shared state. Views hand work to each other only through these stores.
import { writable } from 'svelte/store';
import type { BrandKit, FormatOverlay, GeneratedMedia, SetupStatus, VaultItem } from './types';

export type ViewId = 'workspace' | 'vault' | 'editor' | 'help' | 'settings';
export type MediaMode = 'image' | 'video';

export interface EditorSeedClip {
  filePath: string;
  label: string;
}

export const currentView = writable<ViewId>('workspace');
export const setupStatus = writable<SetupStatus | null>(null);
export const mediaMode = writable<MediaMode>('image');
export const selectedImage = writable<GeneratedMedia | null>(null);
export const generatedImages = writable<GeneratedMedia[]>([]);
export const caption = writable<string>('');
export const promptStore = writable<string>('');
export const isGenerating = writable<boolean>(false);
export const isPosting = writable<boolean>(false);
export const videoProgress = writable<string | null>(null);
// The Vault's listing; a slot is null until the page holding its item has arrived.
export const vaultItems = writable<(VaultItem | null)[]>([]);
export const editorSeedClips = writable<EditorSeedClip[]>([]);
export const selectedFormatId = writable<string>('none');
export const overlayStore = writable<FormatOverlay>({});
export const remixLockedFormat = writable<boolean>(false);

// Text the user typed and has not sent anywhere yet, kept while the page lives so that a
// visit to another view loses none of it.
export const voiceGuide = writable<string>('');

export interface CredentialDrafts {
  key: string;
  clientId: string;
  clientSecret: string;
  /** The client id field holds the user's own text, not the stored id. */
  clientIdTyped: boolean;
}
/** The first-run screen and Settings edit the same drafts. */
export const credentialDrafts = writable<CredentialDrafts>({
  key: '',
  clientId: '',
  clientSecret: '',
  clientIdTyped: false,
});

export interface BrandKitDraft {
  kit: BrandKit;
  /** The user changed a field since the kit was last loaded or saved. */
  edited: boolean;
}
/** The brand kit as Settings edits it; null until Settings first loads it. */
export const brandKitDraft = writable<BrandKitDraft | null>(null);

export { toast, showToast } from './toast';
export { themePreference } from './theme';

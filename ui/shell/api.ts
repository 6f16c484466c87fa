// One operation per back-end command: a fixed argument object, the call's promise handed
// back unchanged (no caching, retry or time-out).
import { convertFileSrc, imageFileSrc, invoke, listen, type UnlistenFn } from './platform';
import { videoProgress } from './stores';
import type {
  AppSecrets,
  AuthStatus,
  BrandKit,
  CaptionBurnOptions,
  EditSegment,
  FormatOverlay,
  GeneratedMedia,
  GenerateOptions,
  GenerateVideoOptions,
  MediaType,
  PostResult,
  SecretsDebugInfo,
  SetupStatus,
  UsageStats,
  VaultItem,
  VaultPage,
} from './types';

export const api = {
  getSetupStatus: () => invoke<SetupStatus>('get_setup_status'),
  saveSecrets: (secrets: AppSecrets) => invoke<null>('save_secrets', { secrets }),
  getSecretsMasked: () => invoke<AppSecrets>('get_secrets_masked'),
  getSecretsDebug: () => invoke<SecretsDebugInfo>('get_secrets_debug'),
  connectX: () => invoke<AuthStatus>('connect_x_account'),
  disconnectX: () => invoke<null>('disconnect_x_account'),
  getXAuthStatus: () => invoke<AuthStatus>('get_x_auth_status'),
  generateImages: (options: GenerateOptions, formatId?: string | null, overlay?: FormatOverlay | null) =>
    invoke<GeneratedMedia[]>('generate_images', {
      options,
      formatId: formatId ?? null,
      overlay: overlay ?? null,
    }),
  generateVideo: (options: GenerateVideoOptions) => invoke<GeneratedMedia>('generate_video', { options }),
  trimVideo: (filePath: string, targetSeconds: number) =>
    invoke<string>('trim_video', { filePath, targetSeconds }),
  stitchVideos: (segmentPaths: string[], outputPath: string) =>
    invoke<string>('stitch_videos', { segmentPaths, outputPath }),
  probeVideoDuration: (filePath: string) => invoke<number>('probe_video_duration', { filePath }),
  exportEditedVideo: (segments: EditSegment[], prompt: string, caption: CaptionBurnOptions | null) =>
    invoke<GeneratedMedia>('export_edited_video', { segments, prompt, caption }),
  improvePrompt: (prompt: string) => invoke<string>('improve_prompt', { prompt }),
  generateCaption: (prompt: string, voice?: string, threadMode = false) =>
    invoke<string>('generate_caption', { prompt, voice, threadMode }),
  postToX: (text: string, mediaPath?: string) => invoke<PostResult>('post_to_x', { text, mediaPath }),
  listVaultItems: (search?: string, favoritesOnly = false) =>
    invoke<VaultItem[]>('list_vault_items', { search, favoritesOnly }),
  // One page of the same listing and the size of the whole; with a media type, of that type only.
  listVaultPage: (
    search: string | undefined,
    favoritesOnly: boolean,
    offset: number,
    limit: number,
    mediaType?: MediaType,
  ) => invoke<VaultPage>('list_vault_items', { search, favoritesOnly, offset, limit, mediaType }),
  toggleFavorite: (id: string) => invoke<boolean>('toggle_vault_favorite', { id }),
  deleteVaultItem: (id: string) => invoke<null>('delete_vault_item', { id }),
  getUsageStats: () => invoke<UsageStats>('get_usage_stats'),
  readImageAsDataUrl: (filePath: string) => invoke<string>('read_image_as_data_url', { filePath }),
  exportImage: (sourcePath: string, destinationPath: string) =>
    invoke<null>('export_image', { sourcePath, destinationPath }),
  getBrandKit: () => invoke<BrandKit>('get_brand_kit'),
  saveBrandKit: (kit: BrandKit) => invoke<null>('save_brand_kit_cmd', { kit }),
  setBrandWatermark: (sourcePath: string) => invoke<string>('set_brand_watermark', { sourcePath }),
  applyFormatToImage: (sourcePath: string, formatId: string, overlay: FormatOverlay | null) =>
    invoke<GeneratedMedia>('apply_format_to_image', { sourcePath, formatId, overlay }),
  exportVaultBackup: (destinationPath: string) => invoke<null>('export_vault_backup_cmd', { destinationPath }),
  importVaultBackup: (sourcePath: string) => invoke<null>('import_vault_backup_cmd', { sourcePath }),
  revealVaultDataFolder: () => invoke<null>('reveal_vault_data_folder'),
};

export type Api = typeof api;

/** The URL through which a <video>/<audio> element (or the waveform) loads a local file. */
export function assetUrl(path: string): string {
  return convertFileSrc(path);
}

/** The URL through which an <img> loads a local file (a preview). */
export function imageUrl(path: string): string {
  return imageFileSrc(path);
}

/** Keeps `videoProgress` on the newest "video-progress" text while subscribed. */
export function subscribeVideoProgress(): Promise<UnlistenFn> {
  return listen<string>('video-progress', (e) => {
    videoProgress.set(typeof e.payload === 'string' ? e.payload : String(e.payload));
  });
}

export { openDialog, saveDialog, openUrl } from './platform';

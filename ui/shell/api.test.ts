// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

vi.mock('./platform', async () => (await import('../test_support/platform_mock')).platformMock());

import { api, subscribeVideoProgress } from './api';
import * as platform from './platform';
import { videoProgress } from './stores';

const invoke = vi.mocked(platform.invoke);

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
});

const options = { prompt: 'cat', count: 2, aspectRatio: '1:1', qualityMode: 'fast' };
const kit = {
  name: 'B',
  primaryColor: '#000000',
  accentColor: '#ffffff',
  watermarkPath: null,
  showWatermark: false,
  topFontSize: 48,
  bottomFontSize: 42,
};

// [operation (and case), call, command, argument object as the back end must receive it, keys in order]
const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['getSetupStatus', () => api.getSetupStatus(), 'get_setup_status', {}],
  ['saveSecrets', () => api.saveSecrets({ xaiApiKey: 'k' }), 'save_secrets', { secrets: { xaiApiKey: 'k' } }],
  ['getSecretsMasked', () => api.getSecretsMasked(), 'get_secrets_masked', {}],
  ['getSecretsDebug', () => api.getSecretsDebug(), 'get_secrets_debug', {}],
  ['connectX', () => api.connectX(), 'connect_x_account', {}],
  ['disconnectX', () => api.disconnectX(), 'disconnect_x_account', {}],
  ['getXAuthStatus', () => api.getXAuthStatus(), 'get_x_auth_status', {}],
  [
    'generateImages, options alone',
    () => api.generateImages(options),
    'generate_images',
    { options, formatId: null, overlay: null },
  ],
  [
    'generateImages with a format',
    () => api.generateImages(options, 'quote-card', { quote: 'q' }),
    'generate_images',
    { options, formatId: 'quote-card', overlay: { quote: 'q' } },
  ],
  [
    'generateVideo',
    () => api.generateVideo({ prompt: 'p', aspectRatio: '16:9', duration: 10, resolution: '720p' }),
    'generate_video',
    { options: { prompt: 'p', aspectRatio: '16:9', duration: 10, resolution: '720p' } },
  ],
  ['trimVideo', () => api.trimVideo('/v.mp4', 5), 'trim_video', { filePath: '/v.mp4', targetSeconds: 5 }],
  [
    'stitchVideos',
    () => api.stitchVideos(['/a', '/b'], '/c'),
    'stitch_videos',
    { segmentPaths: ['/a', '/b'], outputPath: '/c' },
  ],
  ['probeVideoDuration', () => api.probeVideoDuration('/v'), 'probe_video_duration', { filePath: '/v' }],
  [
    'exportEditedVideo without caption',
    () => api.exportEditedVideo([{ filePath: '/v', startSeconds: 0.5, endSeconds: 2 }], 'Edited video', null),
    'export_edited_video',
    { segments: [{ filePath: '/v', startSeconds: 0.5, endSeconds: 2 }], prompt: 'Edited video', caption: null },
  ],
  ['improvePrompt', () => api.improvePrompt(' a '), 'improve_prompt', { prompt: ' a ' }],
  [
    'generateCaption defaults',
    () => api.generateCaption('p'),
    'generate_caption',
    { prompt: 'p', threadMode: false },
  ],
  [
    'generateCaption with voice',
    () => api.generateCaption('p', 'wry', true),
    'generate_caption',
    { prompt: 'p', voice: 'wry', threadMode: true },
  ],
  ['postToX text only', () => api.postToX('hi'), 'post_to_x', { text: 'hi' }],
  ['postToX with media', () => api.postToX('hi', '/m.png'), 'post_to_x', { text: 'hi', mediaPath: '/m.png' }],
  [
    'listVaultItems defaults',
    () => api.listVaultItems(),
    'list_vault_items',
    { favoritesOnly: false },
  ],
  [
    'listVaultItems with a search',
    () => api.listVaultItems('  ', true),
    'list_vault_items',
    { search: '  ', favoritesOnly: true },
  ],
  [
    'listVaultPage',
    () => api.listVaultPage(undefined, false, 120, 60),
    'list_vault_items',
    { favoritesOnly: false, offset: 120, limit: 60 },
  ],
  [
    'listVaultPage of one media type',
    () => api.listVaultPage(undefined, false, 0, 60, 'video'),
    'list_vault_items',
    { favoritesOnly: false, offset: 0, limit: 60, mediaType: 'video' },
  ],
  ['toggleFavorite', () => api.toggleFavorite('i'), 'toggle_vault_favorite', { id: 'i' }],
  ['deleteVaultItem', () => api.deleteVaultItem('i'), 'delete_vault_item', { id: 'i' }],
  ['getUsageStats', () => api.getUsageStats(), 'get_usage_stats', {}],
  ['readImageAsDataUrl', () => api.readImageAsDataUrl('/i'), 'read_image_as_data_url', { filePath: '/i' }],
  [
    'exportImage',
    () => api.exportImage('/a', '/b'),
    'export_image',
    { sourcePath: '/a', destinationPath: '/b' },
  ],
  ['getBrandKit', () => api.getBrandKit(), 'get_brand_kit', {}],
  ['saveBrandKit', () => api.saveBrandKit(kit), 'save_brand_kit_cmd', { kit }],
  ['setBrandWatermark', () => api.setBrandWatermark('/w'), 'set_brand_watermark', { sourcePath: '/w' }],
  [
    'applyFormatToImage',
    () => api.applyFormatToImage('/i', 'brand-bar', null),
    'apply_format_to_image',
    { sourcePath: '/i', formatId: 'brand-bar', overlay: null },
  ],
  ['exportVaultBackup', () => api.exportVaultBackup('/z'), 'export_vault_backup_cmd', { destinationPath: '/z' }],
  ['importVaultBackup', () => api.importVaultBackup('/z'), 'import_vault_backup_cmd', { sourcePath: '/z' }],
  ['revealVaultDataFolder', () => api.revealVaultDataFolder(), 'reveal_vault_data_folder', {}],
];

describe('api', () => {
  it.each(cases)('%s calls its command with its argument object', async (_, call, cmd, args) => {
    const answer = { some: 'record' };
    invoke.mockResolvedValue(answer);
    await expect(call()).resolves.toBe(answer);
    expect(invoke).toHaveBeenCalledTimes(1);
    const [sentCmd, sentArgs = {}] = invoke.mock.calls[0];
    expect(sentCmd).toBe(cmd);
    // What reaches the back end is the JSON text: absent keys, null values and key order all count.
    expect(JSON.stringify(sentArgs)).toBe(JSON.stringify(args));
  });

  it('has a case for each of its 30 operations and nothing else', () => {
    const tested = new Set(cases.map(([name]) => name.split(/[ ,]/)[0]));
    expect([...tested].sort()).toEqual(Object.keys(api).sort());
    expect(tested.size).toBe(30);
  });

  it('hands a rejection back unchanged', async () => {
    invoke.mockRejectedValueOnce('Not configured: xAI API key not set');
    await expect(api.improvePrompt('x')).rejects.toBe('Not configured: xAI API key not set');
  });
});

describe('video progress subscription', () => {
  it('writes each payload into the store and hands back the unsubscribe function', async () => {
    const unlisten = vi.fn();
    let handler: ((e: { event: string; id: number; payload: unknown }) => void) | undefined;
    vi.mocked(platform.listen).mockImplementation(async (_event, h) => {
      handler = h as typeof handler;
      return unlisten;
    });
    const stop = await subscribeVideoProgress();
    expect(vi.mocked(platform.listen).mock.calls[0][0]).toBe('video-progress');
    handler!({ event: 'video-progress', id: 1, payload: 'Downloading video…' });
    expect(get(videoProgress)).toBe('Downloading video…');
    stop();
    expect(unlisten).toHaveBeenCalled();
  });
});

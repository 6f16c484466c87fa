// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { VaultItem } from '../shell/types';
import { vaultItem } from './view_testing';
import { downloadName, listingFailedText, parseOverlay, previewSource, seedClipFor } from './vault_items';

const item = (over: Partial<VaultItem> = {}) => vaultItem('a', { id: '0123456789abcdef', ...over });

describe('previews', () => {
  it.each([
    [{}, '/data/thumbnails/a_thumb.jpg'],
    [{ thumbnailPath: null }, '/data/media/a.png'], // an image without thumbnail shows its full file
    [{ mediaType: 'video', filePath: '/data/media/v.mp4' }, '/data/thumbnails/a_thumb.jpg'],
    [{ mediaType: 'video', filePath: '/data/media/v.mp4', thumbnailPath: null }, null], // never read a video
  ])('%j is previewed from %s', (over, path) => {
    expect(previewSource(item(over))).toBe(path);
  });
});

describe('hand-overs', () => {
  it('labels a seed clip with the prompt cut to 40 characters', () => {
    const prompt = 'x'.repeat(41);
    expect(seedClipFor(item({ prompt, filePath: '/v.mp4' }))).toEqual({ filePath: '/v.mp4', label: `${'x'.repeat(40)}…` });
    expect(seedClipFor(item({ prompt: 'y'.repeat(40) })).label).toBe('y'.repeat(40));
  });

  it.each([
    [null, {}],
    ['', {}],
    ['{broken', {}],
    ['[1,2]', {}],
    ['42', {}],
    ['{"topText":"TOP","bottomText":null}', { topText: 'TOP', bottomText: null }],
  ])('overlay text %j becomes %j', (text, overlay) => {
    expect(parseOverlay(text)).toEqual(overlay);
  });

  it.each([
    ['video', 'pixorra-01234567.mp4'],
    ['image', 'pixorra-01234567.png'],
  ])('suggests a %s download name', (mediaType, name) => {
    expect(downloadName({ id: '0123456789abcdef', mediaType })).toBe(name);
  });
});

describe('a failed listing', () => {
  it.each([
    ['Database error: locked', false, 'The vault could not be listed: Database error: locked.'],
    ['Database error: locked.', true, 'The vault could not be listed: Database error: locked. The cards below are from the last listing that loaded.'],
  ])('%j with cards %s reads %j', (reason, hasCards, text) => {
    expect(listingFailedText(reason, hasCards)).toBe(text);
  });
});

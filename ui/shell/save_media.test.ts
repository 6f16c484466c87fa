// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./platform', async () => (await import('../test_support/platform_mock')).platformMock());

import * as platform from './platform';
import { baseName, mediaExtension, saveMediaFile } from './save_media';

const invoke = vi.mocked(platform.invoke);
const saveDialog = vi.mocked(platform.saveDialog);

beforeEach(() => {
  invoke.mockReset().mockResolvedValue(null);
  saveDialog.mockReset();
});

describe('mediaExtension', () => {
  it.each([
    ['/a/b.PNG', 'png'],
    ['/a/b.jpeg', 'jpeg'],
    ['/a/clip.MOV', 'mov'],
    ['/a/b.tiff', 'png'],
    ['/a/noext', 'png'],
    ['/a.dir/file', 'png'],
  ])('%s → %s', (path, ext) => expect(mediaExtension(path)).toBe(ext));
});

describe('saveMediaFile', () => {
  it('asks with the suggested name and the media filter, then copies', async () => {
    saveDialog.mockResolvedValue('/home/u/out/x.mp4');
    await expect(saveMediaFile('/data/v.mp4', 'pixorra-12345678.mp4')).resolves.toBe('/home/u/out/x.mp4');
    expect(saveDialog).toHaveBeenCalledWith({
      defaultPath: 'pixorra-12345678.mp4',
      filters: [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'mp4', 'mov', 'webm'] }],
    });
    expect(invoke).toHaveBeenCalledWith('export_image', {
      sourcePath: '/data/v.mp4',
      destinationPath: '/home/u/out/x.mp4',
    });
  });

  it('suggests a time-stamped name with the source extension when none is given', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000000);
    saveDialog.mockResolvedValue(null);
    await saveMediaFile('/data/pic.webp');
    expect(saveDialog.mock.calls[0][0].defaultPath).toBe('pixorra-1700000000000.webp');
  });

  it('a cancelled dialog copies nothing', async () => {
    saveDialog.mockResolvedValue(null);
    await expect(saveMediaFile('/a.png', 'n.png')).resolves.toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });

  it('a failed copy reaches the caller', async () => {
    saveDialog.mockResolvedValue('/x/y.png');
    invoke.mockRejectedValue('IO error: denied');
    await expect(saveMediaFile('/a.png', 'n.png')).rejects.toBe('IO error: denied');
  });
});

it('baseName keeps the part after the last slash', () => {
  expect(baseName('/home/u/pic one.png')).toBe('pic one.png');
  expect(baseName('plain')).toBe('plain');
});

// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { convertFileSrc, imageFileSrc, invoke, openDialog } from './platform';

function install(bridge: object) {
  (globalThis as Record<string, unknown>).__PIXORRA__ = bridge;
}

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__PIXORRA__;
});

describe('invoke', () => {
  it('sends the arguments as JSON: undefined keys dropped, null kept, nested too', async () => {
    const native = vi.fn().mockResolvedValue(null);
    install({ invoke: native });
    await invoke('generate_images', {
      options: { prompt: 'p', resolution: undefined, editPrompt: null },
      formatId: null,
      voice: undefined,
    });
    const [cmd, args] = native.mock.calls[0];
    expect(cmd).toBe('generate_images');
    expect(JSON.stringify(args)).toBe('{"options":{"prompt":"p","editPrompt":null},"formatId":null}');
  });

  it('sends an empty object when a command takes no arguments', async () => {
    const native = vi.fn().mockResolvedValue({ ok: true });
    install({ invoke: native });
    await expect(invoke('get_setup_status')).resolves.toEqual({ ok: true });
    expect(native).toHaveBeenCalledWith('get_setup_status', {});
  });

  it.each([
    ['a plain string', 'API error: boom', 'API error: boom'],
    ['an Error object', new Error('HTTP error: down'), 'HTTP error: down'],
    ['some other value', 42, '42'],
  ])('rejects with one text when the bridge rejects with %s', async (_, thrown, text) => {
    install({ invoke: vi.fn().mockRejectedValue(thrown) });
    await expect(invoke('x')).rejects.toBe(text);
  });

  it('rejects with a clear text when the window layer is missing', async () => {
    await expect(invoke('get_setup_status')).rejects.toBe('The Pixorra back end is not available');
  });
});

describe('dialogs and media URLs', () => {
  it('hands the dialog a frozen copy of its options', async () => {
    const open = vi.fn().mockResolvedValue('/tmp/a.png');
    install({ dialog: { open } });
    const options = { multiple: false, filters: [{ name: 'Images', extensions: ['png'] }] };
    await expect(openDialog(options)).resolves.toBe('/tmp/a.png');
    const sent = open.mock.calls[0][0];
    expect(sent).toEqual(options);
    expect(Object.isFrozen(sent)).toBe(true);
    // a copy: the caller's own record stays as it was
    expect(sent).not.toBe(options);
    expect(Object.isFrozen(options)).toBe(false);
  });

  it('hands the raw path to the window layer, and gives no URL without one', () => {
    const native = vi.fn().mockReturnValue('http://127.0.0.1:1/t/x');
    install({ convertFileSrc: native });
    expect(convertFileSrc('/home/a b/ü.mp4')).toBe('http://127.0.0.1:1/t/x');
    expect(native).toHaveBeenCalledWith('/home/a b/ü.mp4');
    delete (globalThis as Record<string, unknown>).__PIXORRA__;
    expect(convertFileSrc('/home/a.mp4')).toBe('');
  });

  it('an image URL carries the whole path through the asset scheme, whatever its characters', () => {
    install({});
    for (const path of ['/data/thumbnails/a_thumb.jpg', '/home/u/my pics/ü #1?.png', '/d/100%/a&b=c.png']) {
      const url = imageFileSrc(path);
      const { protocol, host, pathname, search, hash } = new URL(url);
      expect([protocol, host, search, hash]).toEqual(['asset:', 'localhost', '', '']);
      expect(decodeURIComponent(pathname.slice(1))).toBe(path);
    }
    delete (globalThis as Record<string, unknown>).__PIXORRA__;
    expect(imageFileSrc('/data/a.png')).toBe('');
  });
});

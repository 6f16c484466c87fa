import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';

vi.mock('../shell/platform', async () => (await import('../test_support/platform_mock')).platformMock());

// The waveform library draws on a canvas and decodes audio, neither of which jsdom has:
// a small stand-in records what the trimmer asks of it.
const waves = vi.hoisted(() => {
  type Listener = (...a: unknown[]) => void;
  class Emitter {
    listeners = new Map<string, Listener[]>();
    on(name: string, fn: Listener) {
      this.listeners.set(name, [...(this.listeners.get(name) ?? []), fn]);
      return () => {};
    }
    emit(name: string, ...a: unknown[]) {
      for (const fn of this.listeners.get(name) ?? []) fn(...a);
    }
  }
  class FakeRegion extends Emitter {
    constructor(public start: number, public end: number) {
      super();
    }
    setOptions(o: { start: number; end: number }) {
      this.start = o.start;
      this.end = o.end;
    }
  }
  class FakeRegions {
    regions: FakeRegion[] = [];
    addRegion(o: { start: number; end: number }) {
      const r = new FakeRegion(o.start, o.end);
      this.regions.push(r);
      return r;
    }
  }
  class FakeWave extends Emitter {
    destroyed = false;
    constructor(
      public options: { url?: string; media: HTMLMediaElement; peaks: Float32Array[]; duration: number; plugins: FakeRegions[] },
    ) {
      super();
    }
    destroy() {
      this.destroyed = true;
    }
  }
  return { created: [] as FakeWave[], FakeWave, FakeRegions };
});

vi.mock('wavesurfer.js', () => ({
  default: {
    create: (options: never) => {
      const w = new waves.FakeWave(options);
      waves.created.push(w);
      return w;
    },
  },
}));
vi.mock('wavesurfer.js/dist/plugins/regions.esm.js', () => ({
  default: { create: () => new waves.FakeRegions() },
}));

// The trimmer's audio loads, answered by each test.
const audio = vi.hoisted(() => ({
  loads: [] as { url: string; signal: AbortSignal; resolve: (a: unknown) => void; reject: (e: Error) => void }[],
}));
vi.mock('./waveform_audio', () => ({
  loadWaveformAudio: (url: string, signal: AbortSignal) =>
    new Promise((resolve, reject) => audio.loads.push({ url, signal, resolve, reject })),
}));
const decoded = (duration: number) => ({ peaks: Float32Array.of(0.2, 0.9, 0.4), duration });

import * as platform from '../shell/platform';
import { caption, currentView, editorSeedClips, generatedImages, mediaMode, selectedImage, toast } from '../shell/stores';
import type { VaultItem, VaultPage } from '../shell/types';
import { PAGE_SIZE } from './vault_pages';
import { deferred, fakeBackend, flush, unavailable, vaultItem, type FakeBackend } from './view_testing';
import EditorView from './EditorView.svelte';

function video(id: string, duration: number | null): VaultItem {
  return vaultItem(id, { prompt: `clip ${id}`, filePath: `/m/${id}.mp4`, thumbnailPath: null, mediaType: 'video', duration });
}

const exported = {
  id: 'new',
  filePath: '/m/new.mp4',
  thumbnailPath: null,
  prompt: 'Edited video',
  url: null,
  mediaType: 'video',
  duration: 9,
};

let backend: FakeBackend;

// Answers each page of the vault's videos as the back end does.
const pagedVideos =
  (items: VaultItem[]) =>
  (a: Record<string, unknown>): VaultPage => {
    const videos = items.filter((item) => a.mediaType === undefined || item.mediaType === a.mediaType);
    const offset = Number(a.offset);
    return { total: videos.length, items: videos.slice(offset, offset + Number(a.limit)) };
  };

beforeEach(() => {
  backend = fakeBackend(vi.mocked(platform.invoke));
  backend.on('list_vault_items', pagedVideos([video('a', 20), { ...video('img', null), mediaType: 'image' }, video('b', null)]));
  backend.on('probe_video_duration', 12.5);
  backend.on('export_edited_video', exported);
  waves.created.length = 0;
  audio.loads.length = 0;
  editorSeedClips.set([]);
  caption.set('');
  toast.set(null);
  currentView.set('editor');
  mediaMode.set('image');
  generatedImages.set([]);
  selectedImage.set(null);
});
afterEach(() => cleanup());

async function open() {
  render(EditorView);
  await flush();
}

const addButtons = () => screen.getAllByText('+ Add').map((el) => el.closest('button') as HTMLButtonElement);
const cards = () => screen.queryAllByTestId('timeline-clip');
const counter = () => screen.getByTestId('editor-counter').textContent;
const sliders = (card: HTMLElement) => card.querySelectorAll<HTMLInputElement>('input[type="range"]');

async function slide(input: HTMLInputElement, value: number) {
  await fireEvent.input(input, { target: { value: String(value) } });
}

describe('vault list and adding clips', () => {
  it('lists only videos and adds a stored duration without probing', async () => {
    await open();
    expect(backend.calls('list_vault_items').map((c) => c.args)).toEqual([
      { favoritesOnly: false, offset: 0, limit: PAGE_SIZE, mediaType: 'video' },
    ]);
    expect(addButtons()).toHaveLength(2);
    expect(addButtons()[0].textContent).toContain('clip a · 20s');
    await fireEvent.click(addButtons()[0]);
    await flush();
    expect(backend.calls('probe_video_duration')).toHaveLength(0);
    expect(cards()[0].textContent).toContain('20.0s of 20.0s');
    expect(counter()).toBe('1 clip · 20s');
  });

  it('probes a video without a duration; the same video twice gives two clips', async () => {
    await open();
    await fireEvent.click(addButtons()[1]);
    await fireEvent.click(addButtons()[1]);
    await flush();
    expect(backend.calls('probe_video_duration').map((c) => c.args)).toEqual([
      { filePath: '/m/b.mp4' },
      { filePath: '/m/b.mp4' },
    ]);
    expect(cards()).toHaveLength(2);
    expect(counter()).toBe('2 clips · 25s');
  });

  it('a failed probe adds nothing', async () => {
    backend.fail('probe_video_duration', 'ffmpeg not found');
    await open();
    await fireEvent.click(addButtons()[1]);
    await flush();
    expect(cards()).toHaveLength(0);
    expect(get(toast)).toEqual({ message: 'ffmpeg not found', type: 'error' });
    expect(screen.getByText('Add clips from the Vault to start editing')).toBeTruthy();
  });

  describe('a long list', () => {
    const many = Array.from({ length: PAGE_SIZE * 2 + 5 }, (_, n) => video(`v${n}`, 3));
    // jsdom lays nothing out: the list column is 500 px high and each entry 50 px.
    let restore: (() => void)[] = [];
    const list = () => screen.getByText('Vault videos').parentElement as HTMLElement;
    beforeEach(() => {
      for (const [name, value] of [
        ['clientHeight', () => 500],
        ['scrollHeight', () => addButtons().length * 50],
      ] as const) {
        const before = Object.getOwnPropertyDescriptor(Element.prototype, name)!;
        Object.defineProperty(Element.prototype, name, { configurable: true, get: value });
        restore.push(() => Object.defineProperty(Element.prototype, name, before));
      }
    });
    afterEach(() => {
      for (const undo of restore) undo();
      restore = [];
    });

    it('opens with its first page and asks for the next ones as its end comes near', async () => {
      backend.on('list_vault_items', pagedVideos(many));
      await open();
      expect(addButtons()).toHaveLength(PAGE_SIZE);
      expect(backend.calls('list_vault_items')).toHaveLength(1);
      // Scrolled, but more than two views from the end: nothing more yet.
      list().scrollTop = PAGE_SIZE * 50 - 1600;
      await fireEvent.scroll(list());
      await flush();
      expect(backend.calls('list_vault_items')).toHaveLength(1);
      // Near the end: the next page, and the one after it.
      list().scrollTop = PAGE_SIZE * 50 - 1400;
      await fireEvent.scroll(list());
      await flush();
      expect(backend.calls('list_vault_items').map((c) => c.args.offset)).toEqual([0, PAGE_SIZE, PAGE_SIZE * 2]);
      expect(addButtons().map((b) => b.textContent)).toEqual(many.map((v) => expect.stringContaining(`clip ${v.id} `)));
    });

    it('a vault that changed meanwhile is listed again rather than shown twice', async () => {
      const after = [video('new', 2), ...many];
      backend.on('list_vault_items', (a: Record<string, unknown>) =>
        pagedVideos(a.offset === 0 && backend.calls('list_vault_items').length === 1 ? many : after)(a),
      );
      await open();
      list().scrollTop = PAGE_SIZE * 50;
      await fireEvent.scroll(list());
      await flush();
      expect(addButtons()[0].textContent).toContain('clip new ');
      list().scrollTop = PAGE_SIZE * 200;
      await fireEvent.scroll(list());
      await flush();
      list().scrollTop = PAGE_SIZE * 400;
      await fireEvent.scroll(list());
      await flush();
      expect(addButtons().map((b) => b.textContent)).toEqual(after.map((v) => expect.stringContaining(`clip ${v.id} `)));
    });
  });

  it('a failed listing shows the empty list', async () => {
    backend.fail('list_vault_items', 'Database error: x');
    await open();
    expect(get(toast)?.message).toBe('Database error: x');
    expect(screen.getByText('No videos yet — generate in Create.')).toBeTruthy();
  });
});

describe('seed clips', () => {
  it('are taken once, probed one after another, and the last one is selected', async () => {
    const first = deferred<number>();
    backend.on('probe_video_duration', (a: Record<string, unknown>) => (a.filePath === '/s/1.mp4' ? first.promise : 4));
    editorSeedClips.set([
      { filePath: '/s/1.mp4', label: 'one' },
      { filePath: '/s/2.mp4', label: 'two' },
    ]);
    await open();
    expect(get(editorSeedClips)).toEqual([]);
    expect(backend.calls('probe_video_duration')).toHaveLength(1);
    first.resolve(0);
    await flush();
    expect(backend.calls('probe_video_duration').map((c) => c.args.filePath)).toEqual(['/s/1.mp4', '/s/2.mp4']);
    expect(cards().map((c) => c.textContent)).toEqual([
      expect.stringContaining('0.0s of 0.0s'),
      expect.stringContaining('4.0s of 4.0s'),
    ]);
    expect(cards()[1].className).toContain('border-primary');
    expect(document.querySelector('video')!.getAttribute('src')).toBe('media:/s/2.mp4');
  });
});

async function openWithTwo() {
  await open();
  await fireEvent.click(addButtons()[0]);
  await flush();
  await fireEvent.click(addButtons()[1]);
  await flush();
}

describe('timeline', () => {
  it('sliders follow the In/Out rules', async () => {
    await openWithTwo();
    const [inSlider, outSlider] = sliders(cards()[0]);
    await slide(outSlider, 0.1);
    expect(cards()[0].textContent).toContain('In: 0.0s');
    await slide(inSlider, 5);
    await slide(outSlider, 5);
    expect(cards()[0].textContent).toContain('In: 4.5s');
    expect(cards()[0].textContent).toContain('Out: 5.0s');
  });

  it('reorders and removes; removing the selected clip selects the first', async () => {
    await openWithTwo();
    const labels = () => cards().map((c) => (c.textContent!.includes('clip a') ? 'a' : 'b'));
    await fireEvent.click(screen.getAllByText('↑')[1]);
    expect(labels()).toEqual(['b', 'a']);
    expect((screen.getAllByText('↑')[0] as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getAllByText('↓')[1] as HTMLButtonElement).disabled).toBe(true);
    // b (added last) is selected and now first; removing it selects a
    await fireEvent.click(screen.getAllByText('Remove')[0]);
    expect(labels()).toEqual(['a']);
    expect(cards()[0].className).toContain('border-primary');
    expect(document.querySelector('video')!.getAttribute('src')).toBe('media:/m/a.mp4');
    await fireEvent.click(screen.getByText('Remove'));
    expect(document.querySelector('video')).toBeNull();
    expect(screen.getByText('Add clips from the Vault to start editing')).toBeTruthy();
    expect(counter()).toBe('0 clips · 0s');
  });

  it('a player replaced while it still loads is released only once its load settles', async () => {
    await open();
    await fireEvent.click(addButtons()[0]);
    await flush();
    const first = document.querySelector('video')!;
    Object.defineProperty(first, 'networkState', { value: HTMLMediaElement.NETWORK_LOADING });
    const load = vi.spyOn(first, 'load');
    await fireEvent.click(addButtons()[1]);
    await flush();
    expect(document.querySelector('video')).not.toBe(first);
    expect(first.getAttribute('src')).toBe('media:/m/a.mp4');
    expect(load).not.toHaveBeenCalled();
    first.dispatchEvent(new Event('loadedmetadata'));
    expect(first.hasAttribute('src')).toBe(false);
    expect(load).toHaveBeenCalledOnce();
  });

  it('the player pauses at the Out point of the selected clip', async () => {
    await open();
    await fireEvent.click(addButtons()[0]);
    await flush();
    await slide(sliders(cards()[0])[1], 8);
    const player = document.querySelector('video')!;
    const pause = vi.fn();
    player.pause = pause;
    player.currentTime = 7.9;
    await fireEvent(player, new Event('timeupdate'));
    expect(pause).not.toHaveBeenCalled();
    player.currentTime = 7.96;
    await fireEvent(player, new Event('timeupdate'));
    expect(pause).toHaveBeenCalled();
  });
});

describe('waveform', () => {
  it('draws decoded peaks without giving its media element a source', async () => {
    await open();
    await fireEvent.click(addButtons()[0]);
    await flush();
    expect(audio.loads.map((l) => l.url)).toEqual(['media:/m/a.mp4']);
    expect(screen.getByText('Loading waveform…')).toBeTruthy();
    expect(waves.created).toHaveLength(0);
    audio.loads[0].resolve(decoded(20.2));
    await flush();
    const { options } = waves.created[0];
    expect(options.url).toBeUndefined();
    expect(options.peaks).toEqual([decoded(20.2).peaks]);
    expect(options.duration).toBe(20.2);
    expect(options.media.hasAttribute('src')).toBe(false);
    expect(options.media.isConnected).toBe(false);
  });

  it('lays the region over In/Out, reports a finished drag clamped, and follows the sliders', async () => {
    await open();
    await fireEvent.click(addButtons()[0]);
    await flush();
    audio.loads[0].resolve(decoded(20.2));
    await flush();
    const wave = waves.created[0];
    wave.emit('ready', 20.2);
    await tick();
    expect(screen.queryByText('Loading waveform…')).toBeNull();
    const region = wave.options.plugins[0].regions[0];
    expect([region.start, region.end]).toEqual([0, 20]);

    region.start = 2;
    region.end = 20.2; // the audio may run past the clip's stored length
    region.emit('update-end');
    await flush();
    expect(cards()[0].textContent).toContain('In: 2.0s');
    expect(cards()[0].textContent).toContain('Out: 20.0s');
    expect([region.start, region.end]).toEqual([2, 20]);

    await slide(sliders(cards()[0])[0], 6);
    await tick();
    expect(region.start).toBe(6);
    expect(audio.loads).toHaveLength(1); // trimming never reloads the audio
  });

  it.each([
    ['the audio cannot be fetched or decoded', () => audio.loads[0].reject(new Error('decode'))],
    [
      'the waveform cannot draw it',
      async () => {
        audio.loads[0].resolve(decoded(20));
        await flush();
        waves.created[0].emit('error', new Error('draw'));
      },
    ],
  ])('shows its error line when %s', async (_, failure) => {
    await open();
    await fireEvent.click(addButtons()[0]);
    await flush();
    await failure();
    await flush();
    expect(screen.queryByText('Loading waveform…')).toBeNull();
    expect(screen.getByText('Could not load audio waveform')).toBeTruthy();
  });

  it('a clip selected while the audio loads abandons that load; a removed clip destroys its waveform', async () => {
    await open();
    await fireEvent.click(addButtons()[0]);
    await flush();
    await fireEvent.click(addButtons()[1]);
    await flush();
    expect(audio.loads.map((l) => [l.url, l.signal.aborted])).toEqual([
      ['media:/m/a.mp4', true],
      ['media:/m/b.mp4', false],
    ]);
    audio.loads[0].resolve(decoded(20));
    audio.loads[1].resolve(decoded(12.5));
    await flush();
    expect(waves.created.map((w) => w.options.duration)).toEqual([12.5]);
    await fireEvent.click(screen.getAllByText('Remove')[1]);
    await flush();
    expect(waves.created[0].destroyed).toBe(true);
  });
});

describe('caption and export', () => {
  async function openWithClip() {
    await open();
    await fireEvent.click(addButtons()[0]);
    await flush();
  }

  it('exports the clips with a blank project name as "Edited video" and no caption while burn-in is off', async () => {
    await openWithClip();
    await fireEvent.input(screen.getByPlaceholderText('Project name'), { target: { value: '   ' } });
    await fireEvent.input(screen.getByPlaceholderText('Text burned into the final video (meme style)'), {
      target: { value: 'ignored' },
    });
    await fireEvent.click(screen.getByText('Export to Vault'));
    await flush();
    expect(backend.calls('export_edited_video')[0].args).toEqual({
      segments: [{ filePath: '/m/a.mp4', startSeconds: 0, endSeconds: 20 }],
      prompt: 'Edited video',
      caption: null,
    });
    expect(get(toast)).toEqual({ message: 'Export saved to Vault!', type: 'success' });
    expect(get(generatedImages)).toEqual([exported]);
    expect(get(selectedImage)).toEqual(exported);
    expect(get(mediaMode)).toBe('video');
    expect(get(currentView)).toBe('workspace');
    expect(get(caption)).toBe('');
  });

  it('burns in the Create caption and hands the text back to Create', async () => {
    caption.set('  So true  ');
    await openWithClip();
    await fireEvent.click(screen.getByText('Use Create caption'));
    expect((screen.getByLabelText('Enable on export') as HTMLInputElement).checked).toBe(true);
    await fireEvent.click(screen.getByText('top'));
    const fontSlider = screen.getByText('Font size: 48px').parentElement!.querySelector('input')!;
    await fireEvent.input(fontSlider, { target: { value: '64' } });
    await fireEvent.click(screen.getByText('Export to Vault'));
    await flush();
    expect(backend.calls('export_edited_video')[0].args.caption).toEqual({ text: 'So true', position: 'top', fontSize: 64 });
    expect(get(toast)?.message).toBe('Exported with caption!');
    expect(get(caption)).toBe('So true');
  });

  it('refuses a blank burn-in text and a blank Create caption without calling', async () => {
    await openWithClip();
    await fireEvent.click(screen.getByText('Use Create caption'));
    expect(get(toast)).toEqual({ message: 'No caption in Create — generate one first', type: 'info' });
    expect((screen.getByLabelText('Enable on export') as HTMLInputElement).checked).toBe(false);
    await fireEvent.click(screen.getByLabelText('Enable on export'));
    await fireEvent.click(screen.getByText('Export to Vault'));
    await flush();
    expect(get(toast)).toEqual({ message: 'Enter caption text or disable burn-in', type: 'error' });
    expect(backend.calls('export_edited_video')).toHaveLength(0);
  });

  it('a failed export keeps everything and re-enables the button', async () => {
    backend.fail('export_edited_video', 'Clip must be at least 0.05 seconds');
    await openWithClip();
    await fireEvent.click(screen.getByText('Export to Vault'));
    await flush();
    expect(get(toast)).toEqual({ message: 'Clip must be at least 0.05 seconds', type: 'error' });
    expect(get(currentView)).toBe('editor');
    expect(cards()).toHaveLength(1);
    expect(unavailable(screen.getByText('Export to Vault').closest('button')!)).toBe(false);
  });

  it('the export button is disabled without clips', async () => {
    await open();
    expect((screen.getByText('Export to Vault').closest('button') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('names for assistive technology', () => {
  it('fields, move buttons and positions are named and tell their state', async () => {
    await openWithTwo();
    expect(screen.getByRole('textbox', { name: 'Project name' })).toBe(screen.getByPlaceholderText('Project name'));
    expect(screen.getByRole('textbox', { name: 'Burned-in caption' })).toBe(
      screen.getByPlaceholderText('Text burned into the final video (meme style)'),
    );
    expect(screen.getAllByRole('button', { name: /^Move clip/ }).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Move clip 1 up',
      'Move clip 1 down',
      'Move clip 2 up',
      'Move clip 2 down',
    ]);
    const position = (name: string) => screen.getByRole('button', { name }).getAttribute('aria-pressed');
    expect([position('top'), position('center'), position('bottom')]).toEqual(['false', 'false', 'true']);
  });
});

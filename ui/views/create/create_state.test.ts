import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';

vi.mock('../../shell/platform', async () => (await import('../../test_support/platform_mock')).platformMock());

import * as platform from '../../shell/platform';
import {
  caption,
  generatedImages,
  isGenerating,
  isPosting,
  mediaMode,
  overlayStore,
  promptStore,
  selectedFormatId,
  selectedImage,
  toast,
  videoProgress,
} from '../../shell/stores';
import type { GeneratedMedia } from '../../shell/types';
import { busyText, CreateState, previewKindText } from './create_state.svelte';

const invoke = vi.mocked(platform.invoke);

const image = (id: string, prompt = `p-${id}`): GeneratedMedia => ({
  id,
  filePath: `/media/${id}.png`,
  thumbnailPath: `/thumbs/${id}_thumb.jpg`,
  prompt,
  url: null,
  mediaType: 'image',
  duration: null,
});
const videoItem = (id: string, duration: number | null = 10): GeneratedMedia => ({
  id,
  filePath: `/media/${id}.mp4`,
  thumbnailPath: `/thumbs/${id}_thumb.jpg`,
  prompt: `v-${id}`,
  url: null,
  mediaType: 'video',
  duration,
});

type Handler = (args: Record<string, unknown>) => unknown;
let handlers: Record<string, Handler>;

/** Routes each command to its handler; a thrown text becomes the rejection. */
function route(extra: Record<string, Handler>) {
  handlers = { read_image_as_data_url: (a) => `data:${a.filePath}`, ...extra };
}
const calls = (cmd: string) =>
  invoke.mock.calls.filter(([c]) => c === cmd).map(([, args]) => args as Record<string, unknown>);

let state: CreateState;

/** Lets answered commands and their follow-ups run. */
async function flushAnswers() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

beforeEach(() => {
  invoke.mockReset();
  invoke.mockImplementation(async (cmd: string, args: object = {}) => {
    const handler = handlers[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args as Record<string, unknown>);
  });
  route({});
  promptStore.set('');
  caption.set('');
  generatedImages.set([]);
  selectedImage.set(null);
  isGenerating.set(false);
  isPosting.set(false);
  videoProgress.set(null);
  mediaMode.set('image');
  selectedFormatId.set('none');
  overlayStore.set({});
  toast.set(null);
  state = new CreateState();
});
afterEach(() => state.destroy());

describe('generate variations', () => {
  it('a prompt of spaces is stored, refused with a toast, and nothing is sent', async () => {
    state.prompt = '   ';
    await state.generateVariations();
    expect(get(promptStore)).toBe('   ');
    expect(get(toast)).toEqual({ message: 'Enter a prompt first', type: 'error' });
    expect(invoke).not.toHaveBeenCalled();
  });

  it('with a format: trimmed prompt plus hint, the id and the overlay go along', async () => {
    route({ generate_images: () => [] });
    selectedFormatId.set('impact-meme');
    overlayStore.set({ topText: 'TOP', headline: 'kept' });
    state.prompt = '  a cat  ';
    state.variations = 12;
    state.aspectRatio = '3:4';
    await state.generateVariations();
    expect(calls('generate_images')[0]).toEqual({
      options: {
        prompt: 'a cat, bold meme style, high contrast, leave clear space at top and bottom for text overlays',
        count: 12,
        aspectRatio: '3:4',
        qualityMode: 'quality',
        referenceImagePath: null,
        editPrompt: null,
      },
      formatId: 'impact-meme',
      overlay: { topText: 'TOP', headline: 'kept' },
    });
  });

  it.each([
    ['none', 'a cat', null],
    ['old-format', 'a cat', 'old-format'],
  ])('format %s: prompt %j, id sent as %j', async (id, prompt, sentId) => {
    route({ generate_images: () => [] });
    selectedFormatId.set(id);
    state.prompt = ' a cat ';
    await state.generateVariations();
    const args = calls('generate_images')[0];
    expect((args.options as { prompt: string }).prompt).toBe(prompt);
    expect(args.formatId).toBe(sentId);
    expect(args.overlay === null).toBe(sentId === null);
  });

  it('sends the reference and its instruction as typed', async () => {
    route({ generate_images: () => [] });
    state.prompt = 'x';
    await state.setReference('/pics/ref.png');
    state.editInstruction = ' bolder ';
    await state.generateVariations();
    const options = calls('generate_images')[0].options as Record<string, unknown>;
    expect(options.referenceImagePath).toBe('/pics/ref.png');
    expect(options.editPrompt).toBe(' bolder ');
    expect(state.referencePreview).toBe('image:/pics/ref.png');
  });

  it('replaces the strip, selects the first and shows it by URL, reading no picture through the bridge', async () => {
    generatedImages.set([image('old')]);
    const items = [image('a'), image('b'), videoItem('c')];
    route({ generate_images: () => items });
    state.prompt = 'x';
    const run = state.generateVariations();
    expect(get(isGenerating)).toBe(true);
    await run;
    expect(get(generatedImages)).toEqual(items);
    expect(get(selectedImage)).toEqual(items[0]);
    expect(state.previewImageSrc).toBe('image:/media/a.png');
    expect(calls('read_image_as_data_url')).toEqual([]);
    expect(get(toast)).toEqual({ message: 'Generated 3 variations', type: 'success' });
    expect(get(isGenerating)).toBe(false);
  });

  it('a single result still says "variations"', async () => {
    route({ generate_images: () => [image('a')] });
    state.prompt = 'x';
    await state.generateVariations();
    expect(get(toast)?.message).toBe('Generated 1 variations');
  });

  it('a failure keeps the strip and selection and shows the text', async () => {
    const kept = [image('k1'), image('k2')];
    generatedImages.set(kept);
    selectedImage.set(kept[1]);
    route({
      generate_images: () => {
        throw 'Not configured: xAI API key not set';
      },
    });
    state.prompt = 'x';
    await state.generateVariations();
    expect(get(generatedImages)).toBe(kept);
    expect(get(selectedImage)).toBe(kept[1]);
    expect(get(toast)).toEqual({ message: 'Not configured: xAI API key not set', type: 'error' });
    expect(get(isGenerating)).toBe(false);
  });
});

describe('apply edit', () => {
  it.each([
    [null, 'remove it', 'Select an image to refine'],
    [image('s'), '   ', 'Describe what to change (e.g. remove the USO sign)'],
  ])('refuses without a selection or an instruction', async (selected, instruction, message) => {
    selectedImage.set(selected);
    state.refineInstruction = instruction;
    await state.applyEdit();
    expect(get(toast)).toEqual({ message, type: 'error' });
    expect(invoke).not.toHaveBeenCalled();
  });

  it('edits the selection without any format, appends and selects the result', async () => {
    const first = image('a');
    generatedImages.set([first]);
    selectedImage.set(first);
    selectedFormatId.set('quote-card');
    overlayStore.set({ quote: 'q' });
    route({ generate_images: () => [image('e')] });
    state.refineInstruction = '  remove the sign ';
    await state.applyEdit();
    expect(calls('generate_images')[0]).toEqual({
      options: {
        prompt: '',
        count: 1,
        aspectRatio: '9:16',
        qualityMode: 'quality',
        referenceImagePath: '/media/a.png',
        editPrompt: 'remove the sign',
      },
      formatId: null,
      overlay: null,
    });
    expect(get(generatedImages).map((i) => i.id)).toEqual(['a', 'e']);
    expect(get(selectedImage)?.id).toBe('e');
    expect(state.refineInstruction).toBe('');
    expect(get(toast)?.message).toBe('Edit applied — check the refined version');
    expect(state.applying).toBe(false);
  });

  it('a failure keeps the instruction', async () => {
    selectedImage.set(image('a'));
    route({
      generate_images: () => {
        throw 'API error: Image edit failed: 400';
      },
    });
    state.refineInstruction = 'x';
    await state.applyEdit();
    expect(state.refineInstruction).toBe('x');
    expect(get(toast)?.type).toBe('error');
    expect(get(isGenerating)).toBe(false);
  });
});

describe('prompt box', () => {
  it('follows the prompt store', () => {
    promptStore.set('from the vault');
    expect(state.prompt).toBe('from the vault');
  });

  it('improve: nothing for a blank prompt; the answer replaces box and store', async () => {
    state.prompt = '  ';
    await state.improve();
    expect(invoke).not.toHaveBeenCalled();

    route({ improve_prompt: (a) => `better ${a.prompt}` });
    state.prompt = ' cat ';
    await state.improve();
    expect(calls('improve_prompt')[0]).toEqual({ prompt: ' cat ' });
    expect(state.prompt).toBe('better  cat ');
    expect(get(promptStore)).toBe('better  cat ');
  });

  it('a style chip appends to an empty box and writes the store', () => {
    state.appendStyle(', retro 80s aesthetic, neon colors');
    expect(get(promptStore)).toBe(', retro 80s aesthetic, neon colors');
  });
});

describe('mode switch', () => {
  it.each([
    ['1:1', '9:16'],
    ['auto', 'auto'],
    ['4:3', '4:3'],
  ])('switching to video turns %s into %s', (before, after) => {
    state.aspectRatio = before;
    state.setMode('video');
    expect(state.aspectRatio).toBe(after);
    expect(get(mediaMode)).toBe('video');
  });

  it('choosing 1:1 again inside video mode is kept', () => {
    state.setMode('video');
    state.aspectRatio = '1:1';
    state.setMode('video');
    expect(state.aspectRatio).toBe('1:1');
  });

  it.each([
    ['an image', image('a'), false, true],
    ['nothing', null, true, false],
    ['a video', videoItem('v'), true, true],
  ])('with %s selected the animate flag becomes %s → %s', (_, selected, before, after) => {
    selectedImage.set(selected);
    state.animate = before;
    state.setMode('video');
    expect(state.animate).toBe(after);
  });
});

describe('video generation', () => {
  it('sends the plan for 2 minutes and shows the first progress text at once', async () => {
    let release!: (v: GeneratedMedia) => void;
    route({ generate_video: () => new Promise((r) => (release = r)) });
    state.prompt = '  storm  ';
    state.videoSeconds = 120;
    state.aspectRatio = 'auto';
    const run = state.generateVideo();
    expect(get(isGenerating)).toBe(true);
    expect(get(videoProgress)).toBe('Generating segment 1/12…');
    await vi.waitFor(() => expect(calls('generate_video')).toHaveLength(1));
    const options = calls('generate_video')[0].options as Record<string, unknown>;
    expect(Object.keys(options)).toEqual([
      'prompt',
      'userPrompt',
      'aspectRatio',
      'duration',
      'resolution',
      'sourceImagePath',
    ]);
    expect(options).toMatchObject({
      userPrompt: 'storm',
      aspectRatio: 'auto',
      duration: 120,
      resolution: '720p',
      sourceImagePath: null,
    });
    expect(options.prompt).toMatch(/^Create the opening segment of a 2 minutes cinematic video \(12 parts\)\./);
    expect(options.prompt).toMatch(/ Scene: storm$/);
    expect(get(promptStore)).toBe('  storm  ');

    const existing = image('a');
    generatedImages.set([existing]);
    release(videoItem('v'));
    await run;
    expect(get(generatedImages).map((i) => i.id)).toEqual(['a', 'v']);
    expect(get(selectedImage)?.id).toBe('v');
    expect(state.previewVideoSrc).toBe('media:/media/v.mp4');
    expect(get(toast)).toEqual({ message: 'Video generated!', type: 'success' });
    expect(get(isGenerating)).toBe(false);
    expect(get(videoProgress)).toBeNull();
  });

  it.each([
    ['animate on with an image', image('a'), true, '/media/a.png'],
    ['animate off', image('a'), false, null],
    ['a video selected', videoItem('v'), true, null],
    ['nothing selected', null, true, null],
  ])('source image with %s', async (_, selected, animate, source) => {
    route({ generate_video: () => videoItem('n') });
    selectedImage.set(selected);
    state.animate = animate;
    state.prompt = 'x';
    await state.generateVideo();
    expect((calls('generate_video')[0].options as Record<string, unknown>).sourceImagePath).toBe(source);
  });

  it('a failure keeps "Stopped: " and the text, and shows the toast', async () => {
    route({
      generate_video: () => {
        throw new Error('API error: Video generation timed out — try a shorter duration');
      },
    });
    state.prompt = 'x';
    await state.generateVideo();
    expect(get(videoProgress)).toBe('Stopped: API error: Video generation timed out — try a shorter duration');
    expect(get(toast)).toEqual({
      message: 'API error: Video generation timed out — try a shorter duration',
      type: 'error',
    });
    expect(get(isGenerating)).toBe(false);
  });

  it('an empty prompt starts nothing', async () => {
    state.prompt = '';
    await state.generateVideo();
    expect(get(toast)?.message).toBe('Enter a prompt first');
    expect(get(videoProgress)).toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe('overlapping runs', () => {
  /** A command whose answers the test releases one at a time. */
  function held<T>() {
    const pending: ((value: T) => void)[] = [];
    return {
      handler: () => new Promise<T>((resolve) => pending.push(resolve)),
      release: (value: T) => pending.shift()!(value),
    };
  }

  it('generating stays busy until the last of two runs ends, whichever kind they are', async () => {
    const images = held<GeneratedMedia[]>();
    const videos = held<GeneratedMedia>();
    route({ generate_images: images.handler, generate_video: videos.handler });
    state.prompt = 'x';
    const first = state.generateVariations();
    const second = state.generateVideo();
    const third = state.generateVariations();
    await vi.waitFor(() => expect(invoke.mock.calls.filter(([c]) => c !== 'read_image_as_data_url')).toHaveLength(3));
    images.release([image('a')]);
    await first;
    expect(get(isGenerating)).toBe(true);
    videos.release(videoItem('v'));
    await second;
    expect(get(isGenerating)).toBe(true);
    images.release([image('b')]);
    await third;
    expect(get(isGenerating)).toBe(false);
  });

  it('a failed run ends only its own share', async () => {
    const edits = held<GeneratedMedia[]>();
    route({
      generate_images: (a) =>
        (a.options as Record<string, unknown>).referenceImagePath ? edits.handler() : Promise.reject('API error: busy'),
    });
    selectedImage.set(image('s'));
    state.refineInstruction = 'fix';
    const edit = state.applyEdit();
    state.prompt = 'x';
    await state.generateVariations();
    expect(get(toast)?.message).toBe('API error: busy');
    expect(get(isGenerating)).toBe(true);
    edits.release([image('e')]);
    await edit;
    expect(get(isGenerating)).toBe(false);
  });

  it('posting stays busy until the last of two posts ends', async () => {
    vi.spyOn(window, 'open').mockReturnValue(null);
    const posts = held<{ tweetId: string; tweetUrl: string }>();
    route({ post_to_x: posts.handler });
    state.captionText = 'hi';
    const first = state.post();
    const second = state.post();
    await vi.waitFor(() => expect(calls('post_to_x')).toHaveLength(2));
    posts.release({ tweetId: '1', tweetUrl: 'u1' });
    await first;
    expect(get(isPosting)).toBe(true);
    posts.release({ tweetId: '2', tweetUrl: 'u2' });
    await second;
    expect(get(isPosting)).toBe(false);
  });
});

describe('selection', () => {
  it('an image shows by URL at once; a video clears it and plays by its media URL', async () => {
    await state.select(image('a'));
    expect(state.previewImageSrc).toBe('image:/media/a.png');
    expect(state.previewVideoSrc).toBeNull();
    await state.select(videoItem('v'));
    expect(state.previewImageSrc).toBeNull();
    expect(state.previewVideoSrc).toBe('media:/media/v.mp4');
    expect(calls('read_image_as_data_url')).toEqual([]);
  });

  it('on return the kept selection shows without a bridge read', async () => {
    selectedImage.set(image('kept'));
    const again = new CreateState();
    again.restore();
    expect(again.previewImageSrc).toBe('image:/media/kept.png');
    again.destroy();
    expect(calls('read_image_as_data_url')).toEqual([]);
  });

  it('a video put into the selection from outside gets its media URL', () => {
    selectedImage.set(videoItem('remix'));
    expect(state.previewVideoSrc).toBe('media:/media/remix.mp4');
  });

  it.each([
    [image('a'), 3, 15, '3 variations'],
    [image('a'), 1, 15, '1 variation'],
    [videoItem('v', 10), 2, 30, '10s video'],
    [videoItem('v', null), 2, 60, '1 min video'],
  ])('footer kind text', (item, count, chosen, text) => {
    expect(previewKindText(item, count, chosen)).toBe(text);
  });
});

describe('caption and posting', () => {
  it('asks for a caption with the selection named and no voice key when empty', async () => {
    route({ generate_caption: () => 'A caption' });
    selectedImage.set(image('a', 'red fox'));
    state.prompt = ' hi';
    await state.generateCaption();
    expect(calls('generate_caption')[0]).toEqual({
      prompt: ' hi (image: red fox)',
      voice: undefined,
      threadMode: false,
    });
    expect(state.captionText).toBe('A caption');
    expect(get(caption)).toBe('A caption');
    expect(get(toast)?.message).toBe('Caption generated');
  });

  it('sends a voice guide of spaces unchanged and thread mode as set', async () => {
    route({ generate_caption: () => 't' });
    state.voiceGuide = '  ';
    state.threadMode = true;
    await state.generateCaption();
    expect(calls('generate_caption')[0]).toEqual({ prompt: '', voice: '  ', threadMode: true });
  });

  it('a caption of spaces is kept in the store and refused', async () => {
    state.captionText = '   ';
    await state.post();
    expect(get(caption)).toBe('   ');
    expect(get(toast)?.message).toBe('Add a caption before posting');
    expect(invoke).not.toHaveBeenCalled();
  });

  it.each([
    ['nothing selected', null, undefined],
    ['a video selected', videoItem('v'), '/media/v.mp4'],
  ])('posts the caption as typed with %s, then opens the post', async (_, selected, mediaPath) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    route({ post_to_x: () => ({ tweetId: '1', tweetUrl: 'https://x.com/ana/status/1' }) });
    selectedImage.set(selected);
    state.captionText = '  hello';
    await state.post();
    const args = calls('post_to_x')[0];
    expect(args.text).toBe('  hello');
    expect(args.mediaPath).toBe(mediaPath);
    expect(get(toast)?.message).toBe('Posted to X!');
    expect(open).toHaveBeenCalledWith('https://x.com/ana/status/1', '_blank');
    expect(get(isPosting)).toBe(false);
  });

  it('a refused post shows the text and clears the busy flag', async () => {
    route({
      post_to_x: () => {
        throw 'Not authenticated: X account not connected';
      },
    });
    state.captionText = 'hi';
    await state.post();
    expect(get(toast)).toEqual({ message: 'Not authenticated: X account not connected', type: 'error' });
    expect(get(isPosting)).toBe(false);
  });
});

describe('download', () => {
  it('needs a selection', async () => {
    await state.download();
    expect(get(toast)?.message).toBe('Select media to download');
  });

  it('suggests pixorra-<8 of the id>.mp4 for a video and reports the saved name', async () => {
    vi.mocked(platform.saveDialog).mockResolvedValue('/home/u/Videos/clip.mp4');
    route({ export_image: () => null });
    selectedImage.set(videoItem('0123456789abcdef'));
    await state.download();
    expect(vi.mocked(platform.saveDialog).mock.calls[0][0].defaultPath).toBe('pixorra-01234567.mp4');
    expect(calls('export_image')[0]).toEqual({
      sourcePath: '/media/0123456789abcdef.mp4',
      destinationPath: '/home/u/Videos/clip.mp4',
    });
    expect(get(toast)).toEqual({ message: 'Saved to clip.mp4', type: 'success' });
    expect(state.saving).toBe(false);
  });

  it('a cancelled dialog shows nothing', async () => {
    vi.mocked(platform.saveDialog).mockResolvedValue(null);
    selectedImage.set(image('a'));
    await state.download();
    expect(get(toast)).toBeNull();
  });
});

describe('keyboard', () => {
  const press = (init: KeyboardEventInit) => {
    const e = new KeyboardEvent('keydown', { ...init, cancelable: true });
    state.onKeyDown(e);
    return e;
  };

  it.each([
    [{ key: 'Enter', ctrlKey: true }, 'image', 'generate_images'],
    [{ key: 'Enter', metaKey: true }, 'video', 'generate_video'],
    [{ key: 'p', ctrlKey: true }, 'image', 'post_to_x'],
  ] as const)('%j in %s mode sends %s', async (init, mode, cmd) => {
    vi.spyOn(window, 'open').mockReturnValue(null);
    route({
      generate_images: () => [],
      generate_video: () => videoItem('v'),
      post_to_x: () => ({ tweetId: '1', tweetUrl: 'u' }),
    });
    mediaMode.set(mode);
    state.prompt = 'x';
    state.captionText = 'c';
    const e = press(init);
    expect(e.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(calls(cmd)).toHaveLength(1));
  });

  it.each([
    [{ key: 'Enter', ctrlKey: true, repeat: true }],
    [{ key: 'p', ctrlKey: true, repeat: true }],
  ] as const)('a held key repeating (%j) sends nothing more', async (init) => {
    route({ generate_images: () => [], post_to_x: () => ({ tweetId: '1', tweetUrl: 'u' }) });
    state.prompt = 'x';
    state.captionText = 'c';
    const e = press(init);
    expect(e.defaultPrevented).toBe(true);
    await flushAnswers();
    expect(invoke).not.toHaveBeenCalled();
  });

  it('ignores Enter without a modifier', () => {
    const e = press({ key: 'Enter' });
    expect(e.defaultPrevented).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe('reference image', () => {
  it('takes a picked file and shows it; a cancelled dialog changes nothing', async () => {
    const open = vi.mocked(platform.openDialog);
    open.mockResolvedValueOnce('/pics/r.webp');
    await state.pickReference();
    expect(open.mock.calls[0][0]).toEqual({
      multiple: false,
      filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] }],
    });
    expect(state.referencePath).toBe('/pics/r.webp');
    expect(state.referencePreview).toBe('image:/pics/r.webp');
    open.mockResolvedValueOnce(null);
    await state.pickReference();
    expect(state.referencePath).toBe('/pics/r.webp');
  });

  it('a dropped file with a path becomes the reference; one without is refused clearly', async () => {
    state.dragging = true;
    await state.dropReference([Object.assign(new File(['x'], 'a.png'), { path: '/drop/a.png' })]);
    expect(state.dragging).toBe(false);
    expect(state.referencePath).toBe('/drop/a.png');

    await state.dropReference([new File(['x'], 'b.png')]);
    expect(state.referencePath).toBe('/drop/a.png');
    expect(get(toast)?.type).toBe('error');
  });

  it('a picture the window will not serve by URL is read through the bridge instead', async () => {
    await state.setReference('/mnt/usb/r.png');
    expect(state.referencePreview).toBe('image:/mnt/usb/r.png');
    await state.referenceUnavailable('image:/mnt/usb/r.png');
    expect(calls('read_image_as_data_url')).toEqual([{ filePath: '/mnt/usb/r.png' }]);
    expect(state.referencePreview).toBe('data:/mnt/usb/r.png');
    // A late failure of a picture no longer shown changes nothing.
    await state.referenceUnavailable('image:/mnt/usb/r.png');
    expect(calls('read_image_as_data_url')).toHaveLength(1);
  });

  it('a reference that cannot be read either way shows no picture but stays set', async () => {
    route({
      read_image_as_data_url: () => {
        throw 'IO error: No such file or directory';
      },
    });
    await state.setReference('/gone.png');
    await state.referenceUnavailable('image:/gone.png');
    expect(state.referencePreview).toBeNull();
    expect(state.referencePath).toBe('/gone.png');
    expect(get(toast)).toBeNull();
  });

  it('Remove clears the picture but the hidden instruction is still sent', async () => {
    route({ generate_images: () => [] });
    await state.setReference('/pics/r.png');
    state.editInstruction = 'bolder';
    state.removeReference();
    state.prompt = 'x';
    await state.generateVariations();
    const options = calls('generate_images')[0].options as Record<string, unknown>;
    expect(options.referenceImagePath).toBeNull();
    expect(options.editPrompt).toBe('bolder');
  });
});

describe('busy text', () => {
  it.each([
    [true, 'video', 'Rendering… 10%', 'Applying edit…'],
    [false, 'video', 'Rendering… 10%', 'Rendering… 10%'],
    [false, 'video', null, 'Generating…'],
    [false, 'image', 'Stopped: old', 'Generating…'],
  ] as const)('applying %s in %s mode with progress %j says %j', (applying, mode, progress, text) => {
    expect(busyText(applying, mode, progress)).toBe(text);
  });
});

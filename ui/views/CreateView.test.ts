import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';

vi.mock('../shell/platform', async () => (await import('../test_support/platform_mock')).platformMock());

import * as platform from '../shell/platform';
import {
  caption,
  generatedImages,
  isGenerating,
  mediaMode,
  promptStore,
  selectedImage,
  setupStatus,
  videoProgress,
  voiceGuide,
} from '../shell/stores';
import { generationRuns } from '../shell/runs';
import type { GeneratedMedia } from '../shell/types';
import CreateView from './CreateView.svelte';
import { deferred, unavailable } from './view_testing';

const deferredText = () => deferred<string>();

const item = (id: string, mediaType: 'image' | 'video' = 'image'): GeneratedMedia => ({
  id,
  filePath: `/media/${id}.${mediaType === 'video' ? 'mp4' : 'png'}`,
  thumbnailPath: null,
  prompt: `prompt ${id}`,
  url: null,
  mediaType,
  duration: mediaType === 'video' ? 10 : null,
});

let progressHandler: ((e: { event: string; id: number; payload: unknown }) => void) | null;
const unlisten = vi.fn();

beforeEach(() => {
  vi.mocked(platform.invoke).mockReset().mockImplementation(async (cmd: string, args: object = {}) => {
    if (cmd === 'read_image_as_data_url') return `data:${(args as { filePath: string }).filePath}`;
    return null;
  });
  progressHandler = null;
  unlisten.mockReset();
  vi.mocked(platform.listen).mockReset().mockImplementation(async (_event, handler) => {
    progressHandler = handler as typeof progressHandler;
    return unlisten;
  });
  generatedImages.set([]);
  selectedImage.set(null);
  isGenerating.set(false);
  videoProgress.set(null);
  mediaMode.set('image');
  promptStore.set('');
  caption.set('');
  voiceGuide.set('');
  setupStatus.set(null);
});
afterEach(() => cleanup());

describe('CreateView', () => {
  it('listens for progress while shown and stops when left', async () => {
    const view = render(CreateView);
    await vi.waitFor(() => expect(progressHandler).not.toBeNull());
    expect(vi.mocked(platform.listen).mock.calls[0][0]).toBe('video-progress');
    progressHandler!({ event: 'video-progress', id: 1, payload: 'Rendering… 40% (1 min elapsed)' });
    expect(get(videoProgress)).toBe('Rendering… 40% (1 min elapsed)');
    view.unmount();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('the window shortcuts work while shown and do nothing once the view is left', async () => {
    vi.mocked(platform.invoke).mockImplementation(async (cmd: string) => (cmd === 'generate_images' ? [] : null));
    const view = render(CreateView);
    await vi.waitFor(() => expect(progressHandler).not.toBeNull());
    const generations = () => vi.mocked(platform.invoke).mock.calls.filter(([cmd]) => cmd === 'generate_images');
    const pressCtrlEnter = () =>
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, cancelable: true }));
    promptStore.set('a fox');
    await tick();
    pressCtrlEnter();
    await vi.waitFor(() => expect(generations()).toHaveLength(1));
    await vi.waitFor(() => expect(get(isGenerating)).toBe(false));
    view.unmount();
    pressCtrlEnter();
    await tick();
    await Promise.resolve();
    expect(generations()).toHaveLength(1);
  });

  it('shows the empty state for the mode, and the strip only for more than one item', async () => {
    render(CreateView);
    expect(screen.getByText('Your generated images will appear here')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Video' }));
    expect(screen.getByText('Your generated videos will appear here')).toBeTruthy();

    generatedImages.set([item('a')]);
    selectedImage.set(item('a'));
    await tick();
    expect(screen.queryByText('All variations & edits')).toBeNull();
    generatedImages.set([item('a'), item('b')]);
    await tick();
    expect(screen.getByText('All variations & edits')).toBeTruthy();
  });

  it('with an empty strip the middle column shows that a generation is under way', async () => {
    render(CreateView);
    isGenerating.set(true);
    await tick();
    expect(screen.getByRole('status').textContent).toBe('Generating…');
    expect(screen.queryByText('Your generated images will appear here')).toBeNull();
    mediaMode.set('video');
    videoProgress.set('Rendering… 40% (1 min elapsed)');
    await tick();
    // The back end's minute count gives way to the page's own count of the wait.
    expect(screen.getByRole('status').textContent).toBe('Rendering… 40%');
    isGenerating.set(false);
    await tick();
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByText('Your generated videos will appear here')).toBeTruthy();
  });

  it('the video button shows the progress text while running and the stopped text after', async () => {
    mediaMode.set('video');
    render(CreateView);
    isGenerating.set(true);
    await tick();
    expect(screen.getByRole('button', { name: 'Generating video…' })).toBeTruthy();
    videoProgress.set('Downloading video…');
    await tick();
    expect(unavailable(screen.getByRole('button', { name: 'Downloading video…' }))).toBe(true);

    videoProgress.set('Stopped: API error: Video generation failed');
    isGenerating.set(false);
    await tick();
    expect(screen.getByText('Stopped: API error: Video generation failed')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Image' }));
    expect(screen.queryByText('Stopped: API error: Video generation failed')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Video' }));
    expect(screen.getByText('Stopped: API error: Video generation failed')).toBeTruthy();
  });

  it('a video stopped by a dropped connection says so in words, with the full text to copy', async () => {
    const full = 'HTTP error: error sending request for url (https://api.x.ai/v1/videos/r1): Empty reply from server';
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    mediaMode.set('video');
    videoProgress.set(`Stopped: ${full}`);
    render(CreateView);
    await tick();
    expect(screen.getByText(/^Stopped: /).textContent).toMatch(/^Stopped: xAI closed the connection before answering\./);
    expect(screen.queryByText(/error sending request/)).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Copy details' }));
    await vi.waitFor(() => expect(writeText).toHaveBeenCalledWith(full));
    expect(get(videoProgress)).toBe(`Stopped: ${full}`);
  });

  it('the length buttons drive the label and the extended note', async () => {
    mediaMode.set('video');
    render(CreateView);
    expect(screen.getByText('Length: 15s')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: '2 min' }));
    expect(screen.getByText('Length: 2 min')).toBeTruthy();
    expect(screen.getByText(/Expect several API calls/)).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: '30s' }));
    expect(screen.queryByText(/Expect several API calls/)).toBeNull();
    expect(screen.getByText(/longer clips are stitched automatically/)).toBeTruthy();
  });

  it('X preview: placeholders without an account, the caption store once set', async () => {
    render(CreateView);
    expect(screen.getByText('your_username')).toBeTruthy();
    expect(screen.getByText('@username')).toBeTruthy();
    expect(screen.getByText('Your caption will appear here…')).toBeTruthy();
    setupStatus.set({ hasXaiKey: true, hasXCredentials: true, xConnected: true, username: 'ana', onboardingComplete: true });
    caption.set('  spaced  ');
    await tick();
    expect(screen.getByText('@ana')).toBeTruthy();
    expect(screen.queryByText('Your caption will appear here…')).toBeNull();
  });

  it('shows a selected video in the player and its footer', async () => {
    const clip = item('v', 'video');
    generatedImages.set([clip]);
    selectedImage.set(clip);
    render(CreateView);
    await tick();
    const video = document.querySelector('video') as HTMLVideoElement;
    expect(video.getAttribute('src')).toBe('media:/media/v.mp4');
    expect(screen.getByText('10s video · prompt v')).toBeTruthy();
    expect(screen.queryByText('Refine selected image')).toBeNull();
  });

  it('on return shows the selected image kept in the stores', async () => {
    const picture = item('a');
    generatedImages.set([picture]);
    selectedImage.set(picture);
    render(CreateView);
    await vi.waitFor(() => expect(screen.getByAltText('Preview').getAttribute('src')).toBe('image:/media/a.png'));
    expect(screen.getByText('1 variation · prompt a')).toBeTruthy();
    expect(screen.getByText('Refine selected image')).toBeTruthy();
  });

  it('the strip, the preview and the X preview load their pictures by URL, never through the bridge', async () => {
    const withThumb = { ...item('a'), thumbnailPath: '/thumbs/a_thumb.jpg' };
    const clip = { ...item('v', 'video'), thumbnailPath: '/thumbs/v_thumb.jpg' };
    const bare = item('b');
    generatedImages.set([withThumb, clip, bare]);
    selectedImage.set(withThumb);
    render(CreateView);
    await tick();
    expect(screen.getByAltText('Preview').getAttribute('src')).toBe('image:/media/a.png');
    expect(screen.getByAltText('Post preview').getAttribute('src')).toBe('image:/media/a.png');
    const strip = [...document.querySelectorAll('button[aria-pressed] img')].map((img) => img.getAttribute('src'));
    expect(strip).toEqual(['image:/thumbs/a_thumb.jpg', 'image:/thumbs/v_thumb.jpg', 'image:/media/b.png']);
    expect(vi.mocked(platform.invoke).mock.calls.filter(([cmd]) => cmd === 'read_image_as_data_url')).toEqual([]);
  });

  it('a strip picture that fails to load gives way to its placeholder', async () => {
    generatedImages.set([item('a'), item('b')]);
    selectedImage.set(item('a'));
    render(CreateView);
    await tick();
    const broken = screen.getByRole('button', { name: 'Variation 2 of 2' }).querySelector('img')!;
    await fireEvent.error(broken);
    expect(screen.getByRole('button', { name: 'Variation 2 of 2' }).querySelector('img')).toBeNull();
    expect(screen.getByRole('button', { name: 'Variation 2 of 2' }).textContent).toBe('…');
  });

  it('strip items are told apart by their place, not by the prompt they share', async () => {
    const items = [item('a'), item('b'), item('v', 'video')].map((m) => ({
      ...m,
      prompt: 'the same prompt',
      thumbnailPath: `/thumbs/${m.id}.jpg`,
    }));
    generatedImages.set(items);
    selectedImage.set(items[1]);
    render(CreateView);
    await tick();
    const strip = screen.getByText('All variations & edits').nextElementSibling!;
    const tiles = [...strip.querySelectorAll('button')];
    expect(tiles.map((t) => t.getAttribute('aria-label'))).toEqual([
      'Variation 1 of 3',
      'Variation 2 of 3',
      'Video 3 of 3',
    ]);
    expect(tiles.map((t) => t.getAttribute('aria-pressed'))).toEqual(['false', 'true', 'false']);
    // The pictures inside say nothing more: the button's name is the item's.
    expect(tiles.flatMap((t) => [...t.querySelectorAll('img')].map((i) => i.getAttribute('alt')))).toEqual(['', '', '']);
  });

  it('a preview picture that fails to load leaves the loading text', async () => {
    generatedImages.set([item('a')]);
    selectedImage.set(item('a'));
    render(CreateView);
    await tick();
    await fireEvent.error(screen.getByAltText('Preview'));
    expect(screen.queryByAltText('Preview')).toBeNull();
    expect(screen.getByText('Loading preview…')).toBeTruthy();
  });

  it('the reference card shows the picked picture by URL', async () => {
    vi.mocked(platform.openDialog).mockResolvedValue('/pictures/ref.png');
    render(CreateView);
    await fireEvent.click(screen.getByRole('button', { name: 'Upload Reference' }));
    await vi.waitFor(() => expect(screen.getByAltText('Reference').getAttribute('src')).toBe('image:/pictures/ref.png'));
  });
});

describe('waits', () => {
  // The page counts the wait itself, once a second: the clock and its timer are the test's.
  beforeEach(() => vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] }));
  afterEach(() => vi.useRealTimers());

  const waitLine = (awaiting: string) =>
    screen.getByText((_, el) => el?.tagName === 'P' && el.textContent!.startsWith(`${awaiting} `)).textContent!;
  async function pass(ms: number) {
    vi.advanceTimersByTime(ms);
    await tick();
  }

  it('an image generation says it waits for xAI and counts seconds, then minutes', async () => {
    render(CreateView);
    const end = generationRuns.start();
    await tick();
    expect(screen.getByRole('status').textContent).toBe('Generating…');
    expect(waitLine('Waiting for xAI…')).toBe('Waiting for xAI… 0 s');
    await pass(42_000);
    expect(waitLine('Waiting for xAI…')).toBe('Waiting for xAI… 42 s');
    await pass(33_000);
    expect(waitLine('Waiting for xAI…')).toBe('Waiting for xAI… 1 min 15 s');
    // The count is not part of what a screen reader is told.
    expect(screen.getByRole('status').textContent).toBe('Generating…');
    end();
    await tick();
    expect(screen.queryByText(/Waiting for xAI/)).toBeNull();
  });

  it("a video shows the page's own count in place of the back end's minutes", async () => {
    mediaMode.set('video');
    render(CreateView);
    const end = generationRuns.start();
    videoProgress.set('Still rendering… (0 min elapsed)');
    await pass(37_000);
    expect(screen.getByRole('status').textContent).toBe('Still rendering…');
    expect(screen.getByText(/elapsed$/).textContent!.trim()).toBe('37 s elapsed');
    // The button keeps the back end's words, with the page's count in seconds.
    expect(unavailable(screen.getByRole('button', { name: 'Still rendering… (37 s elapsed)' }))).toBe(true);
    videoProgress.set('Downloading video…');
    await tick();
    expect(screen.getByRole('button', { name: 'Downloading video…' })).toBeTruthy();
    end();
  });

  it('a caption, an improvement and a post say what they wait for while they run', async () => {
    const answers = { generate_caption: deferredText(), improve_prompt: deferredText(), post_to_x: deferredText() };
    vi.mocked(platform.invoke).mockImplementation(
      (cmd: string) => answers[cmd as keyof typeof answers]?.promise ?? Promise.resolve(null),
    );
    promptStore.set('a fox');
    caption.set('hello');
    render(CreateView);
    expect(screen.getByText('Ctrl+P to post')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: '🤖 Generate Caption' }));
    await fireEvent.click(screen.getByRole('button', { name: '✨ Improve' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Post to X' }));
    await pass(5_000);
    expect(
      screen.getAllByText((_, el) => el?.tagName === 'P' && el.textContent!.startsWith('Waiting for xAI… ')).map((p) => p.textContent),
    ).toEqual(['Waiting for xAI… 5 s', 'Waiting for xAI… 5 s']);
    // Each busy button is named for its work, and a second press starts nothing.
    for (const [name, cmd] of [
      ['Generating…', 'generate_caption'],
      ['Improving…', 'improve_prompt'],
      ['Posting…', 'post_to_x'],
    ]) {
      const busy = screen.getByRole('button', { name });
      expect(unavailable(busy)).toBe(true);
      await fireEvent.click(busy);
      expect(vi.mocked(platform.invoke).mock.calls.filter(([c]) => c === cmd)).toHaveLength(1);
    }
    // The post's wait takes the place of the shortcut's hint.
    expect(waitLine('Waiting for X…')).toBe('Waiting for X… 5 s');
    expect(screen.queryByText('Ctrl+P to post')).toBeNull();
    answers.generate_caption.resolve('a caption');
    answers.improve_prompt.resolve('a better fox');
    answers.post_to_x.reject('API error: Tweet post failed: ');
    await vi.waitFor(() => expect(screen.queryByText(/^Waiting for/)).toBeNull());
    expect(screen.getByText('Ctrl+P to post')).toBeTruthy();
  });
});

describe('typed text', () => {
  const box = (name: string) => screen.getByRole('textbox', { name }) as HTMLTextAreaElement;
  const previewCaption = () => screen.getByText('X Preview').nextElementSibling!.querySelector('p.whitespace-pre-wrap')!;

  it('the prompt, caption and voice guide typed are there again after leaving the view', async () => {
    const first = render(CreateView);
    await fireEvent.input(box('Prompt'), { target: { value: 'a heron at dawn' } });
    await fireEvent.input(box('Caption'), { target: { value: 'Morning light' } });
    await fireEvent.input(box('Voice/style guide'), { target: { value: 'dry wit' } });
    first.unmount();
    render(CreateView);
    expect(box('Prompt').value).toBe('a heron at dawn');
    expect(box('Caption').value).toBe('Morning light');
    expect(box('Voice/style guide').value).toBe('dry wit');
  });

  it('a remix or a first-run prompt, and a generated caption, replace what was typed', async () => {
    vi.mocked(platform.invoke).mockImplementation(async (cmd: string) =>
      cmd === 'generate_caption' ? 'Generated words' : null,
    );
    render(CreateView);
    await fireEvent.input(box('Prompt'), { target: { value: 'typed prompt' } });
    await fireEvent.input(box('Caption'), { target: { value: 'typed caption' } });
    promptStore.set('from the vault');
    await tick();
    expect(box('Prompt').value).toBe('from the vault');
    await fireEvent.click(screen.getByRole('button', { name: '🤖 Generate Caption' }));
    await vi.waitFor(() => expect(box('Caption').value).toBe('Generated words'));
    expect(get(caption)).toBe('Generated words');
  });

  it('the X preview follows the caption box as it is typed', async () => {
    render(CreateView);
    expect(previewCaption().textContent!.trim()).toBe('Your caption will appear here…');
    await fireEvent.input(box('Caption'), { target: { value: 'Morning' } });
    expect(previewCaption().textContent!.trim()).toBe('Morning');
    await fireEvent.input(box('Caption'), { target: { value: '' } });
    expect(previewCaption().textContent!.trim()).toBe('Your caption will appear here…');
    await fireEvent.input(box('Caption'), { target: { value: '   ' } });
    expect(previewCaption().textContent).toContain('   ');
  });
});

describe('keyboard, labels and Linux keys', () => {
  const pressed = (name: string) => screen.getByRole('button', { name }).getAttribute('aria-pressed');

  it('the hints name the Ctrl key that the shortcuts use on Linux', () => {
    render(CreateView);
    expect(screen.getByText('Ctrl+Enter to generate')).toBeTruthy();
    expect(screen.getByText('Ctrl+P to post')).toBeTruthy();
    expect(document.body.textContent).not.toContain('⌘');
  });

  it('every text box has a name, not only a placeholder', async () => {
    vi.mocked(platform.openDialog).mockResolvedValue('/pictures/ref.png');
    generatedImages.set([item('a')]);
    selectedImage.set(item('a'));
    render(CreateView);
    await fireEvent.click(screen.getByRole('button', { name: 'Upload Reference' }));
    await vi.waitFor(() => expect(screen.getByPlaceholderText('Edit instruction (e.g. make text bolder)')).toBeTruthy());
    for (const [name, placeholder] of [
      ['Prompt', 'Describe your meme or visual…'],
      ['Caption', 'Write your caption…'],
      ['Voice/style guide', 'Voice/style guide (optional)'],
      ['Refine instruction', 'e.g. Remove the USO sign from the front of the stage'],
      ['Edit instruction', 'Edit instruction (e.g. make text bolder)'],
    ]) {
      expect(screen.getByRole('textbox', { name })).toBe(screen.getByPlaceholderText(placeholder));
    }
  });

  it('choice buttons tell which one is chosen', async () => {
    render(CreateView);
    expect([pressed('Image'), pressed('Video')]).toEqual(['true', 'false']);
    expect([pressed('9:16'), pressed('1:1')]).toEqual(['true', 'false']);
    expect([pressed('quality'), pressed('fast')]).toEqual(['true', 'false']);
    await fireEvent.click(screen.getByRole('button', { name: 'fast' }));
    await fireEvent.click(screen.getByRole('button', { name: '1:1' }));
    expect([pressed('quality'), pressed('fast'), pressed('1:1'), pressed('9:16')]).toEqual([
      'false',
      'true',
      'true',
      'false',
    ]);
    await fireEvent.click(screen.getByRole('button', { name: 'Video' }));
    expect([pressed('Image'), pressed('Video')]).toEqual(['false', 'true']);
    expect([pressed('15s'), pressed('2 min'), pressed('720p'), pressed('480p')]).toEqual([
      'true',
      'false',
      'true',
      'false',
    ]);
    await fireEvent.click(screen.getByRole('button', { name: '480p' }));
    expect([pressed('720p'), pressed('480p')]).toEqual(['false', 'true']);
  });

  it('the reference card opens the file dialog on a click anywhere; its own controls act alone', async () => {
    const dialog = vi.mocked(platform.openDialog).mockReset().mockResolvedValue(null);
    render(CreateView);
    // A group named by its visible title; the keyboard's way in is its button, not the card.
    const card = screen.getByRole('group', { name: 'Reference Image' });
    expect(card.hasAttribute('tabindex')).toBe(false);
    await fireEvent.click(card);
    expect(dialog).toHaveBeenCalledTimes(1);
    expect(dialog).toHaveBeenLastCalledWith({
      multiple: false,
      filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] }],
    });
    await fireEvent.click(screen.getByText('Drag & drop or click to upload'));
    expect(dialog).toHaveBeenCalledTimes(2);
    // The nested button opens it once, not once more through the card.
    await fireEvent.click(screen.getByRole('button', { name: 'Upload Reference' }));
    expect(dialog).toHaveBeenCalledTimes(3);

    dialog.mockResolvedValue('/pictures/ref.png');
    await fireEvent.click(card);
    const instruction = await vi.waitFor(() => screen.getByRole('textbox', { name: 'Edit instruction' }));
    dialog.mockClear();
    // Typing in the instruction box and clicking into it never open the dialog.
    await fireEvent.keyDown(instruction, { key: ' ' });
    await fireEvent.keyDown(instruction, { key: 'Enter' });
    await fireEvent.click(instruction);
    await fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    expect(dialog).not.toHaveBeenCalled();
    expect(instruction.tabIndex).toBe(0);
  });
});

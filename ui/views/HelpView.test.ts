import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { currentView, mediaMode, toast } from '../shell/stores';
import HelpView from './HelpView.svelte';

const KEY = 'pxq-checklist-done';
const counter = () => screen.getByTestId('checklist-counter').textContent;

beforeEach(() => {
  localStorage.clear();
  currentView.set('help');
  mediaMode.set('image');
  toast.set(null);
});
afterEach(() => cleanup());

describe('checklist', () => {
  it('ticks persist as a map and dim their card', async () => {
    render(HelpView);
    expect(counter()).toBe('0/5 done');
    const box = screen.getByLabelText('Connect your APIs');
    await fireEvent.click(box);
    expect(localStorage.getItem(KEY)).toBe('{"keys":true}');
    expect(counter()).toBe('1/5 done');
    const dimmed = () =>
      screen.getAllByRole('checkbox').filter((b) => b.parentElement!.className.split(' ').includes('opacity-70'));
    expect(dimmed()).toEqual([box]);
    await fireEvent.click(box);
    expect(localStorage.getItem(KEY)).toBe('{"keys":false}');
    expect(counter()).toBe('0/5 done');
  });

  it('a broken stored text shows no ticks and the first tick replaces it', async () => {
    localStorage.setItem(KEY, '{broken');
    render(HelpView);
    expect(counter()).toBe('0/5 done');
    await fireEvent.click(screen.getByLabelText('Post to X'));
    expect(localStorage.getItem(KEY)).toBe('{"post":true}');
  });

  it('reads stored ticks when it opens; ids it does not know are kept but never counted', async () => {
    localStorage.setItem(KEY, '{"video":true,"gone":true}');
    render(HelpView);
    expect(counter()).toBe('1/5 done');
    expect((screen.getByLabelText('Generate a video') as HTMLInputElement).checked).toBe(true);
    await fireEvent.click(screen.getByLabelText('Generate an image'));
    expect(localStorage.getItem(KEY)).toBe('{"video":true,"gone":true,"image":true}');
    expect(counter()).toBe('2/5 done');
  });
});

describe('Go there', () => {
  it.each([
    [2, 'workspace', 'video', 'Generate a video'],
    [4, 'workspace', 'image', 'Post to X'], // leaves the mode as it was
    [0, 'settings', 'image', 'Connect your APIs'],
  ])('item %s opens %s in %s mode', async (index, view, mode, title) => {
    render(HelpView);
    await fireEvent.click(screen.getAllByText('Go there →')[index]);
    expect(get(currentView)).toBe(view);
    expect(get(mediaMode)).toBe(mode);
    expect(get(toast)).toEqual({ message: `Opened: ${title}`, type: 'info' });
  });
});

it('every outside link goes to its page in a new window without referrer', () => {
  render(HelpView);
  const links = [...document.querySelectorAll('a')].map((a) => [
    a.textContent!.trim(),
    a.getAttribute('href'),
    a.getAttribute('target'),
    a.getAttribute('rel'),
  ]);
  const blank = ['_blank', 'noopener noreferrer'];
  expect(links).toEqual([
    ['Open guide on ondrel.com →', 'https://ondrel.com/pixorra/guide', ...blank],
    ['xAI Voice Agent Builder →', 'https://x.ai/voice', ...blank],
    ['Custom voices & TTS →', 'https://docs.x.ai/developers/model-capabilities/audio/voice#custom-voices', ...blank],
    ['Voice API overview →', 'https://docs.x.ai/developers/model-capabilities/audio/voice', ...blank],
    ['ondrel.com', 'https://ondrel.com/pixorra/support.html', ...blank],
  ]);
});

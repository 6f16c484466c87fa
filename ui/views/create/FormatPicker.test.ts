import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { overlayStore, remixLockedFormat, selectedFormatId } from '../../shell/stores';
import FormatPicker from './FormatPicker.svelte';

let ratio: string;
const onAspectRatio = vi.fn((r: string) => (ratio = r));

beforeEach(() => {
  selectedFormatId.set('none');
  overlayStore.set({});
  remixLockedFormat.set(false);
  ratio = '4:3';
  onAspectRatio.mockClear();
  render(FormatPicker, { props: { aspectRatio: ratio, onAspectRatio } });
});
afterEach(() => cleanup());

const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));
const type = (id: string, value: string) =>
  fireEvent.input(document.getElementById(id) as HTMLInputElement, { target: { value } });

describe('FormatPicker', () => {
  it('a format sets its aspect ratio; None keeps the ratio', async () => {
    await click('Split Label');
    expect(get(selectedFormatId)).toBe('split-label');
    expect(ratio).toBe('16:9');
    await click('None');
    expect(get(selectedFormatId)).toBe('none');
    expect(onAspectRatio).toHaveBeenCalledTimes(1);
    expect(ratio).toBe('16:9');
  });

  it('choosing the same format again sets its ratio again', async () => {
    await click('Quote Card');
    ratio = '3:2';
    await click('Quote Card');
    expect(ratio).toBe('1:1');
  });

  it('a cleared field leaves the overlay; spaces are kept; shared fields carry over', async () => {
    await click('Impact Meme');
    await type('fmt-topText', 'TOP');
    await type('fmt-bottomText', '  ');
    expect(get(overlayStore)).toEqual({ topText: 'TOP', bottomText: '  ' });
    await type('fmt-topText', '');
    expect(get(overlayStore)).toEqual({ bottomText: '  ' });
    await type('fmt-topText', 'again');
    await click('Brand Bar');
    expect((document.getElementById('fmt-bottomText') as HTMLInputElement).value).toBe('  ');
    expect(screen.getByPlaceholderText('Footer (optional)')).toBeTruthy();
    expect(get(overlayStore)).toEqual({ bottomText: '  ', topText: 'again' });
  });

  it('a remix lock shows until None is chosen, and fills the fields from the store', async () => {
    selectedFormatId.set('quote-card');
    overlayStore.set({ quote: 'Be brave', attribution: null });
    remixLockedFormat.set(true);
    await Promise.resolve();
    expect(screen.getByText('Locked from Vault remix')).toBeTruthy();
    expect((document.getElementById('fmt-quote') as HTMLInputElement).value).toBe('Be brave');
    expect((document.getElementById('fmt-attribution') as HTMLInputElement).value).toBe('');
    await click('Brand Bar');
    expect(get(remixLockedFormat)).toBe(true);
    await click('None');
    expect(get(remixLockedFormat)).toBe(false);
    expect(screen.queryByText('Locked from Vault remix')).toBeNull();
  });

  it('an unknown id marks no button and shows no fields', async () => {
    selectedFormatId.set('retired-format');
    await Promise.resolve();
    expect(document.querySelectorAll('input')).toHaveLength(0);
    const marked = screen.getAllByRole('button').filter((b) => b.className.includes('bg-primary'));
    expect(marked).toHaveLength(0);
  });
});

it('the format buttons tell which one is chosen', async () => {
  const pressed = () =>
    Object.fromEntries(
      screen.getAllByRole('button').map((b) => [b.textContent!.trim(), b.getAttribute('aria-pressed')]),
    );
  expect(pressed()).toMatchObject({ None: 'true', 'Quote Card': 'false', 'Brand Bar': 'false' });
  await click('Quote Card');
  expect(pressed()).toMatchObject({ None: 'false', 'Quote Card': 'true', 'Brand Bar': 'false' });
});

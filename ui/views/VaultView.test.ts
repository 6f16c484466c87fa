import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';

vi.mock('../shell/platform', async () => (await import('../test_support/platform_mock')).platformMock());

import * as platform from '../shell/platform';
import {
  currentView,
  editorSeedClips,
  generatedImages,
  mediaMode,
  overlayStore,
  promptStore,
  remixLockedFormat,
  selectedFormatId,
  selectedImage,
  toast,
  vaultItems,
} from '../shell/stores';
import type { VaultItem, VaultPage } from '../shell/types';
import { PAGE_SIZE } from './vault_pages';
import { advance, deferred, fakeBackend, vaultItem as item, type FakeBackend } from './view_testing';
import VaultView from './VaultView.svelte';

let backend: FakeBackend;

beforeEach(() => {
  vi.useFakeTimers();
  backend = fakeBackend(vi.mocked(platform.invoke));
  vaultItems.set([]);
  toast.set(null);
  currentView.set('vault');
  mediaMode.set('image');
  selectedFormatId.set('none');
  overlayStore.set({});
  remixLockedFormat.set(false);
  generatedImages.set([]);
  selectedImage.set(null);
  editorSeedClips.set([]);
  promptStore.set('');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const listings = () => backend.calls('list_vault_items').map((c) => c.args);
// The first page a load asks for, with the filters it was given.
const firstPage = (filters: Record<string, unknown>) => ({ ...filters, offset: 0, limit: PAGE_SIZE });

// Answers each page of `items` as the back end does.
const paged =
  (items: VaultItem[]) =>
  (a: Record<string, unknown>): VaultPage => {
    const offset = Number(a.offset);
    return { total: items.length, items: items.slice(offset, offset + Number(a.limit)) };
  };

async function openWith(items: VaultItem[]) {
  backend.on('list_vault_items', paged(items));
  render(VaultView);
  await advance();
}

function cardOf(prompt: string): HTMLElement {
  return screen.getByText(prompt).closest('[data-testid="vault-card"]') as HTMLElement;
}

describe('loading', () => {
  it('shows the grid as soon as the list arrives; each card loads its own preview by URL', async () => {
    const listing = deferred<VaultPage>();
    backend.on('list_vault_items', () => listing.promise);
    render(VaultView);
    await advance();
    expect(screen.getByText('Loading vault…')).toBeTruthy();
    expect(listings()).toEqual([firstPage({ favoritesOnly: false })]);

    const items = [
      item('a'),
      item('b', { thumbnailPath: null }),
      item('v', { mediaType: 'video', filePath: '/data/media/v.mp4', thumbnailPath: null }),
      item('w', { mediaType: 'video', filePath: '/data/media/w.mp4' }),
    ];
    listing.resolve({ total: items.length, items });
    await advance();
    expect(screen.queryByText('Loading vault…')).toBeNull();
    const src = (prompt: string) => cardOf(prompt).querySelector('img')?.getAttribute('src') ?? null;
    expect(src('prompt a')).toBe('image:/data/thumbnails/a_thumb.jpg');
    expect(src('prompt b')).toBe('image:/data/media/b.png'); // an image without a thumbnail shows its file
    expect(src('prompt v')).toBeNull(); // a video without one shows the placeholder
    expect(src('prompt w')).toBe('image:/data/thumbnails/w_thumb.jpg');
    expect(cardOf('prompt v').textContent).toContain('▶ Video');
    expect(cardOf('prompt a').textContent).not.toContain('▶ Video');
    // Nothing travels through the bridge for a preview.
    expect(backend.calls('read_image_as_data_url')).toHaveLength(0);
  });

  it('a failed preview is silent, stays empty after a reload, and the other cards keep theirs', async () => {
    await openWith([item('a'), item('b')]);
    await fireEvent.error(cardOf('prompt a').querySelector('img')!);
    expect(cardOf('prompt a').querySelector('img')).toBeNull();
    expect(cardOf('prompt b').querySelector('img')).not.toBeNull();
    await fireEvent.click(screen.getByLabelText('Favorites only'));
    await fireEvent.click(screen.getByLabelText('Favorites only'));
    await advance();
    expect(cardOf('prompt a').querySelector('img')).toBeNull();
    expect(get(toast)).toBeNull();
  });

  it('a long list asks for the pages near the view, not the whole listing, and shows a first batch of cards', async () => {
    await openWith(Array.from({ length: 5000 }, (_, i) => item(`n${i}`)));
    expect(screen.getAllByTestId('vault-card')).toHaveLength(40);
    expect(screen.getByText('prompt n0')).toBeTruthy();
    // The first page, then the one after the cards in view.
    expect(listings().map((a) => [a.offset, a.limit])).toEqual([
      [0, PAGE_SIZE],
      [PAGE_SIZE, PAGE_SIZE],
    ]);
    expect(get(vaultItems)).toHaveLength(5000);
    expect(get(vaultItems).filter((slot) => slot !== null)).toHaveLength(2 * PAGE_SIZE);
  });

  it('a page that shows the vault changed meanwhile loads the listing again', async () => {
    const items = Array.from({ length: 100 }, (_, i) => item(`n${i}`));
    const changed = [item('new'), ...items];
    // An item is stored between the first page and the next.
    backend.on('list_vault_items', (a: Record<string, unknown>) => {
      backend.on('list_vault_items', paged(changed));
      return paged(items)(a);
    });
    render(VaultView);
    await advance();
    expect(listings().map((a) => a.offset)).toEqual([0, PAGE_SIZE, 0, PAGE_SIZE]);
    expect(get(vaultItems).map((slot) => slot?.id)).toEqual(changed.map((i) => i.id));
  });

  it('a page that fails shows its text, on the view too, and leaves its cards waiting', async () => {
    const items = Array.from({ length: 100 }, (_, i) => item(`n${i}`));
    backend.on('list_vault_items', (a: Record<string, unknown>) => {
      if (a.offset !== 0) throw 'Database error: disk I/O error';
      return paged(items)(a);
    });
    render(VaultView);
    await advance();
    expect(get(toast)).toEqual({ message: 'Database error: disk I/O error', type: 'error' });
    expect(screen.getAllByTestId('vault-card')).toHaveLength(40);
    expect(get(vaultItems).slice(PAGE_SIZE).every((slot) => slot === null)).toBe(true);
    expect(screen.getByTestId('vault-listing-failed').textContent).toContain('Database error: disk I/O error');
  });

  it('a failed listing shows its text and keeps the last listing', async () => {
    vaultItems.set([item('old')]);
    backend.fail('list_vault_items', 'Database error: locked');
    render(VaultView);
    await advance();
    expect(get(toast)).toEqual({ message: 'Database error: locked', type: 'error' });
    expect(screen.getByText('prompt old')).toBeTruthy();
  });

  it('a failed reload says on the view that the cards shown are the last listing, until a listing loads', async () => {
    await openWith([item('a'), item('b')]);
    expect(screen.queryByTestId('vault-listing-failed')).toBeNull();
    backend.fail('list_vault_items', 'Database error: database disk image is malformed');
    await fireEvent.input(screen.getByPlaceholderText('Search…'), { target: { value: 'b' } });
    await advance(300);
    const notice = screen.getByTestId('vault-listing-failed');
    expect(notice.textContent).toContain('The vault could not be listed: Database error: database disk image is malformed');
    expect(notice.textContent).toContain('The cards below are from the last listing that loaded.');
    expect(screen.getByText('prompt a')).toBeTruthy();

    backend.on('list_vault_items', paged([item('b')]));
    await fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await advance();
    expect(listings().at(-1)).toEqual(firstPage({ search: 'b', favoritesOnly: false }));
    expect(screen.queryByTestId('vault-listing-failed')).toBeNull();
    expect(screen.queryByText('prompt a')).toBeNull();
  });

  it('a failed first listing is not shown as an empty vault', async () => {
    backend.fail('list_vault_items', 'Database error: locked');
    render(VaultView);
    await advance();
    expect(screen.getByTestId('vault-listing-failed').textContent).toContain('The vault could not be listed: Database error: locked');
    expect(screen.getByTestId('vault-listing-failed').textContent).not.toContain('cards below');
    expect(screen.queryByText('Your vault is empty')).toBeNull();
  });

  it('shows the empty state of an empty vault, with the way to Create', async () => {
    await openWith([]);
    expect(screen.getByText('Your vault is empty')).toBeTruthy();
    expect(screen.getByText('Generated images and videos are automatically saved here')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Open Create' }));
    expect(get(currentView)).toBe('workspace');
  });

  it('cuts the prompt at 60 characters', async () => {
    await openWith([item('a', { prompt: 'p'.repeat(60) }), item('b', { prompt: 'q'.repeat(61) })]);
    expect(screen.getByText('p'.repeat(60))).toBeTruthy();
    expect(screen.getByText(`${'q'.repeat(60)}…`)).toBeTruthy();
  });
});

describe('filters', () => {
  it('a burst of typing lists once, 300 ms after the last key, with the text as typed', async () => {
    await openWith([]);
    const field = screen.getByPlaceholderText('Search…');
    for (const text of [' ', '  ', '   ']) {
      await fireEvent.input(field, { target: { value: text } });
      await advance(200);
    }
    expect(listings()).toHaveLength(1);
    await advance(100);
    expect(listings()).toEqual([firstPage({ favoritesOnly: false }), firstPage({ search: '   ', favoritesOnly: false })]);
  });

  it('the favourites box lists at once', async () => {
    await openWith([]);
    await fireEvent.click(screen.getByLabelText('Favorites only'));
    await advance();
    expect(listings().at(-1)).toEqual(firstPage({ favoritesOnly: true }));
  });

  it('a search still pending when the view closes never runs', async () => {
    await openWith([]);
    await fireEvent.input(screen.getByPlaceholderText('Search…'), { target: { value: 'cat' } });
    cleanup();
    await advance(1000);
    expect(listings()).toHaveLength(1);
  });
});

describe('answers that arrive late', () => {
  it('the last request decides: an older listing arriving after a newer one is dropped', async () => {
    const favourites = deferred<VaultPage>();
    await openWith([item('a', { isFavorite: true }), item('b')]);
    backend.on('list_vault_items', (a: Record<string, unknown>) =>
      a.favoritesOnly ? favourites.promise : paged([item('a', { isFavorite: true }), item('b')])(a),
    );
    const box = screen.getByLabelText('Favorites only');
    await fireEvent.click(box); // ticked: its listing hangs
    await fireEvent.click(box); // unticked again: answers at once
    await advance();
    favourites.resolve({ total: 1, items: [item('a', { isFavorite: true })] });
    await advance();
    expect(listings().slice(1)).toEqual([firstPage({ favoritesOnly: true }), firstPage({ favoritesOnly: false })]);
    expect(get(vaultItems).map((i) => i?.id)).toEqual(['a', 'b']);
    expect(screen.getAllByTestId('vault-card')).toHaveLength(2);
    expect(screen.queryByText('Loading vault…')).toBeNull();
  });

  it('a stale listing does not report its failure', async () => {
    const stale = deferred<VaultPage>();
    await openWith([item('a')]);
    backend.on('list_vault_items', (a: Record<string, unknown>) =>
      a.favoritesOnly ? stale.promise : paged([item('b')])(a),
    );
    const box = screen.getByLabelText('Favorites only');
    await fireEvent.click(box);
    await fireEvent.click(box);
    await advance();
    stale.reject('Database error: locked');
    await advance();
    expect(get(toast)).toBeNull();
    expect(screen.getByText('prompt b')).toBeTruthy();
  });

  it('a reload keeps the grid in place until the new listing arrives', async () => {
    await openWith([item('a'), item('b')]);
    const grid = screen.getByTestId('vault-grid');
    const reload = deferred<VaultPage>();
    backend.on('list_vault_items', () => reload.promise);
    await fireEvent.click(cardOf('prompt a').querySelector('button')!);
    await advance();
    expect(listings()).toHaveLength(2);
    expect(screen.queryByText('Loading vault…')).toBeNull();
    expect(screen.getByTestId('vault-grid')).toBe(grid);
    reload.resolve({ total: 2, items: [item('a', { isFavorite: true }), item('b')] });
    await advance();
    expect(screen.getByTestId('vault-grid')).toBe(grid);
    expect(cardOf('prompt a').textContent).toContain('★');
  });
});

describe('empty answers', () => {
  it.each([
    ['a search', async () => fireEvent.input(screen.getByPlaceholderText('Search…'), { target: { value: 'zebra' } }), 'No items match your search'],
    ['the favourites filter', async () => fireEvent.click(screen.getByLabelText('Favorites only')), 'No favorites yet'],
  ])('%s without hits says so, not that the vault is empty', async (_, narrow, text) => {
    await openWith([item('a')]);
    backend.on('list_vault_items', paged([]));
    await narrow();
    await advance(300);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText('Your vault is empty')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Open Create' })).toBeNull();
  });
});

describe('clearing the search', () => {
  const clear = () => screen.queryByRole('button', { name: 'Clear search' });

  it('shows only while there is text; it empties the field and lists everything at once', async () => {
    await openWith([item('a'), item('b')]);
    expect(clear()).toBeNull();
    const field = screen.getByPlaceholderText('Search…') as HTMLInputElement;
    await fireEvent.input(field, { target: { value: 'zebra' } });
    await advance(300);
    expect(listings().at(-1)).toEqual(firstPage({ search: 'zebra', favoritesOnly: false }));
    await fireEvent.click(clear()!);
    await advance();
    expect(field.value).toBe('');
    expect(document.activeElement).toBe(field);
    expect(listings().at(-1)).toEqual(firstPage({ favoritesOnly: false }));
    expect(clear()).toBeNull();
  });

  it('cancels a search still waiting for its delay', async () => {
    await openWith([item('a')]);
    await fireEvent.input(screen.getByPlaceholderText('Search…'), { target: { value: 'ze' } });
    await fireEvent.click(clear()!);
    await advance(300);
    expect(listings().slice(1)).toEqual([firstPage({ favoritesOnly: false })]);
  });
});

describe('card actions', () => {
  it('the star toggles and then reloads; a failure reloads nothing', async () => {
    await openWith([item('a')]);
    await fireEvent.click(screen.getByText('☆'));
    await advance();
    expect(backend.calls('toggle_vault_favorite')).toEqual([{ cmd: 'toggle_vault_favorite', args: { id: 'a' } }]);
    expect(listings()).toHaveLength(2);

    backend.fail('toggle_vault_favorite', 'Database error: Query returned no rows');
    await fireEvent.click(screen.getByText('☆'));
    await advance();
    expect(get(toast)?.message).toBe('Database error: Query returned no rows');
    expect(listings()).toHaveLength(2);
  });

  it('Delete asks nothing, reports and reloads', async () => {
    await openWith([item('a')]);
    await fireEvent.click(screen.getByText('Delete'));
    await advance();
    expect(backend.calls('delete_vault_item')[0].args).toEqual({ id: 'a' });
    expect(get(toast)).toEqual({ message: 'Deleted from vault', type: 'success' });
    expect(listings()).toHaveLength(2);
  });

  // The focus stays in the grid: on the first control of the card that takes the deleted
  // one's place (the next Tab stop it had), or of the card before when the last went.
  it.each([
    ['b', ['a', 'b', 'c'], 'prompt c'],
    ['c', ['a', 'b', 'c'], 'prompt b'],
    ['a', ['a'], 'the heading'],
  ])('Delete of %s among %j by keyboard leaves the focus on %s', async (gone, ids, next) => {
    let items = ids.map((id) => item(id));
    backend.on('list_vault_items', (a: Record<string, unknown>) => paged(items)(a));
    backend.on('delete_vault_item', (a: Record<string, unknown>) => {
      items = items.filter((i) => i.id !== a.id);
      return null;
    });
    render(VaultView);
    await advance();
    const remove = [...cardOf(`prompt ${gone}`).querySelectorAll('button')].find((b) => b.textContent === 'Delete')!;
    remove.focus();
    await fireEvent.click(remove);
    await advance();
    expect(screen.queryByText(`prompt ${gone}`)).toBeNull();
    const expected = next === 'the heading' ? screen.getByRole('heading', { name: 'Vault' }) : cardOf(next).querySelector('button');
    expect(document.activeElement).toBe(expected);
  });

  it('a Delete the user has moved away from leaves the focus where it went', async () => {
    await openWith([item('a'), item('b')]);
    const remove = [...cardOf('prompt a').querySelectorAll('button')].find((b) => b.textContent === 'Delete')!;
    remove.focus();
    await fireEvent.click(remove);
    const search = screen.getByPlaceholderText('Search…');
    search.focus();
    await advance();
    expect(document.activeElement).toBe(search);
  });

  it('Edit hands the video to the Editor', async () => {
    await openWith([item('v', { mediaType: 'video', filePath: '/m/v.mp4', prompt: 'x'.repeat(45) })]);
    await fireEvent.click(screen.getByText('Edit'));
    expect(get(editorSeedClips)).toEqual([{ filePath: '/m/v.mp4', label: `${'x'.repeat(40)}…` }]);
    expect(get(currentView)).toBe('editor');
    expect(get(toast)).toEqual({ message: 'Opened in Editor', type: 'info' });
  });

  it('images have no Edit button', async () => {
    await openWith([item('a')]);
    expect(screen.queryByText('Edit')).toBeNull();
  });
});

describe('Remix', () => {
  it('a branded video takes its format, overlay and itself into Create', async () => {
    const video = item('v', {
      mediaType: 'video',
      filePath: '/m/v.mp4',
      duration: 15,
      formatId: 'impact-meme',
      formatOverlay: '{"topText":"TOP","bottomText":null}',
    });
    await openWith([video]);
    await fireEvent.click(screen.getByText('Remix'));
    const record = {
      id: 'v',
      filePath: '/m/v.mp4',
      thumbnailPath: '/data/thumbnails/v_thumb.jpg',
      prompt: 'prompt v',
      url: null,
      mediaType: 'video',
      duration: 15,
    };
    expect(get(promptStore)).toBe('prompt v');
    expect(get(selectedFormatId)).toBe('impact-meme');
    expect(get(overlayStore)).toEqual({ topText: 'TOP', bottomText: null });
    expect(get(remixLockedFormat)).toBe(true);
    expect(get(mediaMode)).toBe('video');
    expect(get(generatedImages)).toEqual([record]);
    expect(get(selectedImage)).toEqual(record);
    expect(get(toast)?.message).toBe('Video loaded in Create — preview should appear shortly');
    expect(get(currentView)).toBe('workspace');
  });

  it('a format with a broken overlay is taken with an empty overlay', async () => {
    await openWith([item('a', { formatId: 'quote-card', formatOverlay: '{oops' })]);
    await fireEvent.click(screen.getByText('Remix'));
    expect(get(selectedFormatId)).toBe('quote-card');
    expect(get(overlayStore)).toEqual({});
    expect(get(remixLockedFormat)).toBe(true);
  });

  it('an image without a format keeps the chosen format and the video mode', async () => {
    selectedFormatId.set('brand-bar');
    overlayStore.set({ label: 'L' });
    remixLockedFormat.set(true);
    mediaMode.set('video');
    await openWith([item('a')]);
    await fireEvent.click(screen.getByText('Remix'));
    expect(get(selectedFormatId)).toBe('brand-bar');
    expect(get(overlayStore)).toEqual({ label: 'L' });
    expect(get(remixLockedFormat)).toBe(false);
    expect(get(mediaMode)).toBe('video');
    expect(get(generatedImages)).toEqual([]);
    expect(get(toast)).toEqual({ message: 'Prompt loaded — generate a remix!', type: 'info' });
    expect(get(currentView)).toBe('workspace');
  });
});

describe('Download', () => {
  const saveDialog = () => vi.mocked(platform.saveDialog);

  it('suggests a name, copies to the chosen path and names it', async () => {
    saveDialog().mockResolvedValue('/home/u/Videos/clip.mp4');
    await openWith([item('0123456789', { mediaType: 'video', filePath: '/m/v.webm' })]);
    await fireEvent.click(screen.getByText('Download'));
    await advance();
    expect(saveDialog()).toHaveBeenCalledWith({
      defaultPath: 'pixorra-01234567.mp4',
      filters: [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'mp4', 'mov', 'webm'] }],
    });
    expect(backend.calls('export_image')[0].args).toEqual({
      sourcePath: '/m/v.webm',
      destinationPath: '/home/u/Videos/clip.mp4',
    });
    expect(get(toast)).toEqual({ message: 'Saved to clip.mp4', type: 'success' });
  });

  it('a cancelled dialog copies nothing and says nothing', async () => {
    saveDialog().mockResolvedValue(null);
    await openWith([item('a')]);
    await fireEvent.click(screen.getByText('Download'));
    await advance();
    expect(backend.calls('export_image')).toHaveLength(0);
    expect(get(toast)).toBeNull();
  });

  it('a failed copy shows its text', async () => {
    saveDialog().mockResolvedValue('/x/y.png');
    backend.fail('export_image', 'Source image not found: /data/media/a.png');
    await openWith([item('a')]);
    await fireEvent.click(screen.getByText('Download'));
    await advance();
    expect(get(toast)).toEqual({ message: 'Source image not found: /data/media/a.png', type: 'error' });
  });
});

describe('names for assistive technology', () => {
  it('the search field and the star buttons are named; a star tells whether it is on', async () => {
    await openWith([item('a', { isFavorite: true }), item('b')]);
    expect(screen.getByRole('textbox', { name: 'Search vault' })).toBe(screen.getByPlaceholderText('Search…'));
    const stars = screen.getAllByRole('button', { name: 'Favorite' });
    expect(stars.map((b) => [b.textContent, b.getAttribute('aria-pressed')])).toEqual([
      ['★', 'true'],
      ['☆', 'false'],
    ]);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { VaultItem, VaultPage } from '../shell/types';
import { PAGES_IN_FLIGHT, PagedListing, loadedPrefix } from './vault_pages';
import { vaultItem } from './view_testing';

const SIZE = 10;
const all = Array.from({ length: 35 }, (_, i) => vaultItem(`n${i}`));
// The back end's answer to one page of `items`.
const pageOf = (items: VaultItem[], page: number): VaultPage => ({
  total: items.length,
  items: items.slice(page * SIZE, page * SIZE + SIZE),
});
const ids = (listing: PagedListing) => listing.slots().map((s) => s?.id ?? null);

describe('PagedListing', () => {
  it('starts from any page, with a slot for every item of the listing', () => {
    const listing = new PagedListing(pageOf(all, 2), 20, SIZE);
    expect(listing.total).toBe(35);
    const slots = ids(listing);
    expect(slots).toHaveLength(35);
    expect(slots.slice(20, 30)).toEqual(all.slice(20, 30).map((i) => i.id));
    expect(slots.filter((s) => s !== null)).toHaveLength(10);
  });

  it('asks for the pages in view first, then their neighbours, never more than a few at once', () => {
    const listing = new PagedListing(pageOf(all, 0), 0, SIZE);
    // Items 12..27 in view: pages 1 and 2, then page 3 beyond; page 0 is held.
    expect(listing.pagesToAsk(12, 28)).toEqual([1, 2].slice(0, PAGES_IN_FLIGHT));
    expect(listing.pagesToAsk(12, 28)).toEqual([]); // asked, not answered yet
    expect(listing.settle(1, pageOf(all, 1))).toBe('added');
    expect(listing.pagesToAsk(12, 28)).toEqual([3]);
    expect(listing.settle(2, pageOf(all, 2))).toBe('added');
    expect(listing.settle(3, pageOf(all, 3))).toBe('added');
    expect(ids(listing)).toEqual(all.map((i) => i.id));
    expect(listing.pagesToAsk(0, 35)).toEqual([]);
  });

  it('a page answered twice, or after it failed, changes nothing', () => {
    const listing = new PagedListing(pageOf(all, 0), 0, SIZE);
    expect(listing.pagesToAsk(10, 11)).toEqual([1, 2]);
    expect(listing.settle(1, null)).toBe('stale');
    expect(listing.settle(1, pageOf(all, 1))).toBe('stale');
    expect(ids(listing)[10]).toBeNull();
    // A failed page is not asked again by this listing (a reload starts afresh).
    expect(listing.pagesToAsk(10, 11)).toEqual([]);
    expect(listing.settle(2, pageOf(all, 2))).toBe('added');
  });

  it.each([
    ['an item stored meanwhile (another total)', () => pageOf([vaultItem('new'), ...all], 1)],
    ['one deleted meanwhile (another total)', () => pageOf(all.slice(1), 1)],
    ['an item already shown at another place', () => ({ total: 35, items: [all[0], ...all.slice(11, 20)] })],
    ['a short page inside the listing', () => ({ total: 35, items: all.slice(10, 15) })],
  ])('a page that does not fit the others says the vault changed: %s', (_, answer) => {
    const listing = new PagedListing(pageOf(all, 0), 0, SIZE);
    listing.pagesToAsk(10, 20);
    expect(listing.settle(1, answer())).toBe('changed');
    expect(ids(listing).slice(10, 20)).toEqual(Array(10).fill(null));
  });

  it('the last page may be short, and an empty listing asks for nothing', () => {
    const listing = new PagedListing(pageOf(all, 0), 0, SIZE);
    listing.pagesToAsk(30, 35);
    expect(listing.settle(3, pageOf(all, 3))).toBe('added');
    expect(ids(listing).slice(30)).toEqual(all.slice(30).map((i) => i.id));
    const empty = new PagedListing({ total: 0, items: [] }, 0, SIZE);
    expect(empty.slots()).toEqual([]);
    expect(empty.pagesToAsk(0, 40)).toEqual([]);
  });
});

describe('loadedPrefix', () => {
  it.each([
    ['nothing arrived', [], []],
    ['all arrived', ['a', 'b'], ['a', 'b']],
    ['a gap stops it', ['a', null, 'c'], ['a']],
    ['the first missing', [null, 'b'], []],
  ])('%s', (_, slots, expected) => {
    const items = slots.map((id) => (id === null ? null : vaultItem(id)));
    expect(loadedPrefix(items).map((i) => i.id)).toEqual(expected);
  });
});

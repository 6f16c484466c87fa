// A long Vault listing arrives a page at a time: the first answer says how many items
// the whole listing holds, and the pages of the cards near the view are asked for as
// they scroll in, so a vault of any size opens and searches in the time of one page.
import type { VaultItem, VaultPage } from '../shell/types';

/** Items per page asked of the back end. */
export const PAGE_SIZE = 60;

/** Pages asked for at once; the rest wait, so a fast scroll only asks for where it stops. */
export const PAGES_IN_FLIGHT = 2;

/** The listing as far as it has arrived: one slot per item, null until its page comes. */
export type Slot = VaultItem | null;

/** What became of a page that was asked for. */
export type Settled = 'added' | 'changed' | 'stale';

/**
 * The pages of one listing (one search, one favourites setting) and which have been
 * asked for. A page whose answer does not fit the others (another total, or an item
 * already shown at another place) means the vault changed meanwhile: the listing must
 * be loaded again rather than show a card twice or skip one.
 */
export class PagedListing {
  readonly total: number;
  readonly pageSize: number;
  #slots: Slot[];
  #where = new Map<string, number>();
  #asked = new Set<number>();
  #failed = new Set<number>();

  /** A listing from its first answer, the page that starts at `offset`. */
  constructor(first: VaultPage, offset: number, pageSize = PAGE_SIZE) {
    this.total = Math.max(0, first.total);
    this.pageSize = pageSize;
    this.#slots = new Array<Slot>(this.total).fill(null);
    this.#put(offset, first.items);
  }

  /** A copy of the slots, for the store the grid renders. */
  slots(): Slot[] {
    return this.#slots.slice();
  }

  /**
   * The pages to ask for now, nearest the view first: those covering [start, end),
   * then one page either side, leaving out pages held, asked for or failed, and at
   * most `PAGES_IN_FLIGHT` asked at a time. The pages answered are marked as asked.
   */
  pagesToAsk(start: number, end: number): number[] {
    const last = Math.ceil(this.total / this.pageSize) - 1;
    if (last < 0) return [];
    const first = this.#page(Math.max(0, start));
    const final = this.#page(Math.max(start, end - 1));
    const wanted = [];
    for (let p = first; p <= final; p++) wanted.push(p);
    wanted.push(final + 1, first - 1);
    const chosen = [];
    for (const p of wanted) {
      if (this.#asked.size >= PAGES_IN_FLIGHT) break;
      if (p < 0 || p > last || this.#asked.has(p) || this.#failed.has(p) || this.#holds(p)) continue;
      this.#asked.add(p);
      chosen.push(p);
    }
    return chosen;
  }

  /** Where page `page` starts in the listing. */
  offsetOf(page: number): number {
    return page * this.pageSize;
  }

  /** Takes the answer to page `page`; null when asking failed (the page is not asked again). */
  settle(page: number, answer: VaultPage | null): Settled {
    if (!this.#asked.delete(page)) return 'stale';
    if (answer === null) {
      this.#failed.add(page);
      return 'stale';
    }
    const offset = this.offsetOf(page);
    const fits =
      answer.total === this.total &&
      answer.items.length === Math.min(this.pageSize, this.total - offset) &&
      answer.items.every((item, k) => (this.#where.get(item.id) ?? offset + k) === offset + k);
    if (!fits) return 'changed';
    this.#put(offset, answer.items);
    return 'added';
  }

  #put(offset: number, items: VaultItem[]) {
    items.forEach((item, k) => {
      const at = offset + k;
      if (at >= this.total) return;
      this.#slots[at] = item;
      this.#where.set(item.id, at);
    });
  }

  #page(index: number): number {
    return Math.floor(index / this.pageSize);
  }

  // Whether every slot of the page has its item.
  #holds(page: number): boolean {
    const end = Math.min(this.total, this.offsetOf(page + 1));
    for (let i = this.offsetOf(page); i < end; i++) if (this.#slots[i] === null) return false;
    return true;
  }
}

/** The items from the start of the listing up to the first that has not arrived. */
export function loadedPrefix(slots: Slot[]): VaultItem[] {
  const end = slots.indexOf(null);
  return (end < 0 ? slots : slots.slice(0, end)) as VaultItem[];
}

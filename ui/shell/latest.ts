// Answers can arrive in any order; this decides which one may still change the page.

/** Tells whether the request it was handed for is still the newest one. */
export type Ticket = () => boolean;

/**
 * Hands out tickets: only the newest ticket is current, and `retire` makes every ticket
 * handed out so far stale (for a view that is going away).
 */
export class LatestRequest {
  #newest = 0;

  next(): Ticket {
    const mine = ++this.#newest;
    return () => mine === this.#newest;
  }

  retire(): void {
    this.#newest++;
  }
}

// Busy flags that several runs share: a flag stays set while any of its runs is in flight.
import { writable, type Readable, type Writable } from 'svelte/store';
import { isGenerating, isPosting } from './stores';

export class RunCounter {
  #running = 0;
  readonly #flag: Writable<boolean>;
  readonly #since = writable<number | null>(null);
  /** When the flag was last set from clear (milliseconds since the epoch); null while it is clear. */
  readonly since: Readable<number | null> = { subscribe: this.#since.subscribe };

  constructor(flag: Writable<boolean>) {
    this.#flag = flag;
  }

  /** Marks one run as started; the function it answers marks that run as ended (only once). */
  start(): () => void {
    if (this.#running++ === 0) this.#since.set(Date.now());
    this.#flag.set(true);
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.#running--;
      this.#flag.set(this.#running > 0);
      if (this.#running === 0) this.#since.set(null);
    };
  }
}

/** Image generations, image edits and video generations. */
export const generationRuns = new RunCounter(isGenerating);
/** Posts to X. */
export const postingRuns = new RunCounter(isPosting);

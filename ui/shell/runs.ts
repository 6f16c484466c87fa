// Busy flags that several runs share: a flag stays set while any of its runs is in flight.
import type { Writable } from 'svelte/store';
import { isGenerating, isPosting } from './stores';

export class RunCounter {
  #running = 0;
  readonly #flag: Writable<boolean>;

  constructor(flag: Writable<boolean>) {
    this.#flag = flag;
  }

  /** Marks one run as started; the function it answers marks that run as ended (only once). */
  start(): () => void {
    this.#running++;
    this.#flag.set(true);
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.#running--;
      this.#flag.set(this.#running > 0);
    };
  }
}

/** Image generations, image edits and video generations. */
export const generationRuns = new RunCounter(isGenerating);
/** Posts to X. */
export const postingRuns = new RunCounter(isPosting);

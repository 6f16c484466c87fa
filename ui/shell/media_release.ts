// WebKitGTK's media player can deadlock the whole page when a media element is
// torn down (its source dropped or changed, or the element garbage-collected)
// while its pipeline is still loading: a demuxer thread waits for the main
// thread while the main thread waits for that thread to stop. So a media
// element that leaves the page is kept until its load has settled, and only
// then released; a new element, not a new source, plays the next file.

/** What this module needs of a media element (an HTMLMediaElement in the page). */
export interface MediaElementLike extends EventTarget {
  readonly readyState: number;
  readonly networkState: number;
  readonly error: unknown;
  pause(): void;
  removeAttribute(name: string): void;
  load(): void;
}

const HAVE_METADATA = 1;
const NETWORK_EMPTY = 0;
const NETWORK_NO_SOURCE = 3;
const SETTLE_EVENTS = ['loadedmetadata', 'error', 'abort', 'emptied'] as const;
// A load that neither succeeds nor fails in this time is not demuxing: it has stalled.
export const SETTLE_TIMEOUT_MS = 20_000;

/** Whether the element's load has ended: metadata known, failed, or nothing to load. */
export function loadSettled(element: MediaElementLike): boolean {
  return (
    element.readyState >= HAVE_METADATA ||
    element.error != null ||
    element.networkState === NETWORK_EMPTY ||
    element.networkState === NETWORK_NO_SOURCE
  );
}

// Held here so that garbage collection cannot end them before they settle.
const retiring = new Set<MediaElementLike>();

/** The elements waiting for their load to settle (for tests). */
export function retiringCount(): number {
  return retiring.size;
}

// Stops the element and drops its source, which ends its pipeline now.
function release(element: MediaElementLike) {
  element.pause();
  element.removeAttribute('src');
  element.load();
}

/** Releases a media element that has left the page, at once or when its load settles. */
export function retire(element: MediaElementLike, timeoutMs = SETTLE_TIMEOUT_MS): void {
  if (retiring.has(element)) return;
  if (loadSettled(element)) {
    release(element);
    return;
  }
  retiring.add(element);
  const settle = () => {
    for (const type of SETTLE_EVENTS) element.removeEventListener(type, settle);
    clearTimeout(timer);
    retiring.delete(element);
    release(element);
  };
  for (const type of SETTLE_EVENTS) element.addEventListener(type, settle);
  const timer = setTimeout(settle, timeoutMs);
}

/** Svelte action for every <video> and <audio> of the page: retires it when it is removed. */
export function releaseWhenSettled(element: HTMLMediaElement) {
  return {
    destroy() {
      retire(element);
    },
  };
}

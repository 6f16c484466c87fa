// A field that takes the focus by keyboard is shown whole inside its scrolling region: the
// webview's own reveal leaves a field that is already partly in view where it is, half under
// whatever follows the region (Settings' "Save Settings" bar).

// Room for the focus ring (2 px wide, 2 px off the field) and a little air.
const RING = 8;

/** Svelte action on a scrolling region. */
export function revealFocused(region: HTMLElement) {
  let frame = 0;
  const onFocusIn = (event: FocusEvent) => {
    const target = event.target;
    if (!(target instanceof HTMLElement)) return;
    cancelAnimationFrame(frame);
    // After the webview's own scrolling for the focus, which may come after this event.
    frame = requestAnimationFrame(() => {
      const box = region.getBoundingClientRect();
      const shown = target.getBoundingClientRect();
      if (shown.bottom + RING > box.bottom) region.scrollTop += shown.bottom + RING - box.bottom;
      else if (shown.top - RING < box.top) region.scrollTop -= box.top - (shown.top - RING);
    });
  };
  region.addEventListener('focusin', onFocusIn);
  return {
    destroy() {
      cancelAnimationFrame(frame);
      region.removeEventListener('focusin', onFocusIn);
    },
  };
}

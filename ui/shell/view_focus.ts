// Where keyboard focus goes when a view replaces another: into the new view, so that the
// next Tab continues there and a screen reader announces it, rather than to the page body.

const CONTROLS = 'button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])';

/** Focuses the view's heading (made focusable from script only), or else its first control. */
export function focusView(container: HTMLElement): void {
  const heading = container.querySelector<HTMLElement>('h2');
  if (heading) {
    if (!heading.hasAttribute('tabindex')) heading.tabIndex = -1;
    heading.focus({ preventScroll: true });
    return;
  }
  container.querySelector<HTMLElement>(CONTROLS)?.focus({ preventScroll: true });
}

// A control that goes away under the keyboard focus (a deleted card, a button that another
// replaces) drops the focus to the page's body, and the next Tab starts again from the top.
// Noted before the change, the focus goes afterwards to what took that control's place.

/**
 * Notes whether the focus is inside `region` now. The answered function, called once the
 * region has changed, focuses `next()` when the focus was there and has since fallen to the
 * page's body; focus the user has moved elsewhere meanwhile stays there.
 */
export function keepFocusNear(region: Element | null | undefined): (next: () => HTMLElement | null | undefined) => void {
  const was = !!region && region.contains(document.activeElement);
  return (next) => {
    const active = document.activeElement;
    if (was && (active === null || active === document.body)) next()?.focus();
  };
}

// A toast with a control stays while the user is on it: its button focused, or the pointer
// over it. When a newer toast replaces it under the focus, the focus goes back where it came
// from (or into the view), never to the page's body.
import { holdToast, type Toast } from './toast';
import { focusView } from './view_focus';

function giveFocusBack(to: HTMLElement | null): void {
  to?.focus({ preventScroll: true });
  if (to && document.activeElement === to) return;
  const main = document.querySelector('main');
  if (main) focusView(main);
}

/** Svelte action on a toast's box; `shown` is the toast it draws. */
export function holdWhileOn(box: HTMLElement, shown: Toast) {
  let focusHold: (() => void) | null = null;
  let pointerHold: (() => void) | null = null;
  let cameFrom: HTMLElement | null = null;

  const onFocusIn = (event: FocusEvent) => {
    if (focusHold) return;
    focusHold = holdToast(shown);
    const from = event.relatedTarget;
    cameFrom = from instanceof HTMLElement && from !== document.body && !box.contains(from) ? from : null;
  };
  const onFocusOut = (event: FocusEvent) => {
    if (event.relatedTarget instanceof Node && box.contains(event.relatedTarget)) return;
    focusHold?.();
    focusHold = null;
  };
  const onPointerEnter = () => {
    pointerHold ??= holdToast(shown);
  };
  const onPointerLeave = () => {
    pointerHold?.();
    pointerHold = null;
  };

  box.addEventListener('focusin', onFocusIn);
  box.addEventListener('focusout', onFocusOut);
  box.addEventListener('pointerenter', onPointerEnter);
  box.addEventListener('pointerleave', onPointerLeave);
  return {
    destroy() {
      box.removeEventListener('focusin', onFocusIn);
      box.removeEventListener('focusout', onFocusOut);
      box.removeEventListener('pointerenter', onPointerEnter);
      box.removeEventListener('pointerleave', onPointerLeave);
      pointerHold?.();
      // The webview drops the focus of a removed element without a focusout: still held
      // here means the focus was inside when the toast went.
      if (focusHold) {
        focusHold();
        const active = document.activeElement;
        if (active === null || active === document.body || box.contains(active)) giveFocusBack(cameFrom);
      }
    },
  };
}

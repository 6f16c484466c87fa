// WebKit decodes a picture that is painted before it has been decoded on the page's own
// thread, which holds the page for a second or more with a large one. Kept hidden until
// decode() has decoded it elsewhere, it is painted from the decoded frame at once.

/** Svelte action for an <img>: hidden until its current source is decoded. */
export function shownWhenDecoded(img: HTMLImageElement, src: string | null | undefined) {
  let newest = 0;
  const wait = (source: string | null | undefined) => {
    const mine = ++newest;
    if (!source || typeof img.decode !== 'function') {
      img.style.visibility = '';
      return;
    }
    img.style.visibility = 'hidden';
    // The source is set here too, so decode() never looks at the one before it.
    if (img.getAttribute('src') !== source) img.src = source;
    // A picture that cannot be decoded is shown anyway: its error handling takes over.
    img
      .decode()
      .catch(() => {})
      .then(() => {
        if (mine === newest) img.style.visibility = '';
      });
  };
  wait(src);
  return {
    update: wait,
    destroy() {
      newest++;
    },
  };
}

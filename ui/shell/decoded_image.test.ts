import { describe, expect, it } from 'vitest';
import { shownWhenDecoded } from './decoded_image';

/** An image whose decode settles when the test says. */
function image() {
  const img = document.createElement('img');
  const pending: { src: string; settle: (ok: boolean) => void }[] = [];
  img.decode = () =>
    new Promise<void>((resolve, reject) => {
      pending.push({ src: img.src, settle: (ok) => (ok ? resolve() : reject(new Error('EncodingError'))) });
    });
  return { img, pending };
}
const settled = () => new Promise((r) => setTimeout(r, 0));

describe('shownWhenDecoded', () => {
  it('keeps the picture hidden until it is decoded; a new picture hides again until it is', async () => {
    const { img, pending } = image();
    img.src = 'asset://localhost/a.png';
    const action = shownWhenDecoded(img, img.src);
    expect(img.style.visibility).toBe('hidden');
    pending[0].settle(true);
    await settled();
    expect(img.style.visibility).toBe('');

    img.src = 'asset://localhost/b.png';
    action.update(img.src);
    expect(img.style.visibility).toBe('hidden');
    pending[1].settle(true);
    await settled();
    expect(img.style.visibility).toBe('');
  });

  it('an earlier picture decoded late does not reveal a later one still decoding', async () => {
    const { img, pending } = image();
    img.src = 'asset://localhost/a.png';
    const action = shownWhenDecoded(img, img.src);
    img.src = 'asset://localhost/b.png';
    action.update(img.src);
    pending[0].settle(true);
    await settled();
    expect(img.style.visibility).toBe('hidden');
    pending[1].settle(true);
    await settled();
    expect(img.style.visibility).toBe('');
  });

  it('a picture that cannot be decoded is shown anyway, for its error to be seen', async () => {
    const { img, pending } = image();
    img.src = 'asset://localhost/broken.png';
    shownWhenDecoded(img, img.src);
    pending[0].settle(false);
    await settled();
    expect(img.style.visibility).toBe('');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import ToastDisplay from './ToastDisplay.svelte';
import { showToast, toast } from './toast';

const FULL = 'API error: Image generation failed: {"code":"c","error":"Prompt was rejected."}';
const writeText = vi.fn();

beforeEach(() => {
  toast.set(null);
  writeText.mockReset().mockResolvedValue(undefined);
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});
afterEach(() => cleanup());

describe('ToastDisplay', () => {
  it("shows an error in words and copies the full text from its own button", async () => {
    render(ToastDisplay);
    showToast(FULL, 'error');
    await tick();
    expect(screen.getByRole('alert').querySelector('p')!.textContent).toBe(
      'API error: Image generation failed: Prompt was rejected.',
    );
    await fireEvent.click(screen.getByRole('button', { name: 'Copy details' }));
    await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy());
    expect(writeText).toHaveBeenCalledWith(FULL);

    // The next toast offers its own copy.
    showToast(`${FULL} `, 'error');
    await tick();
    expect(screen.getByRole('button', { name: 'Copy details' })).toBeTruthy();
  });

  it('falls back to the editing command when the clipboard refuses', async () => {
    writeText.mockRejectedValue(new Error('NotAllowedError'));
    const exec = vi.fn().mockReturnValue(true);
    Object.defineProperty(document, 'execCommand', { value: exec, configurable: true });
    render(ToastDisplay);
    showToast(FULL, 'error');
    await tick();
    await fireEvent.click(screen.getByRole('button', { name: 'Copy details' }));
    await vi.waitFor(() => expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy());
    expect(exec).toHaveBeenCalledWith('copy');
  });

  it.each([
    ['success', 'status'],
    ['info', 'status'],
    ['error', 'alert'],
  ] as const)('a %s toast is told in the %s region; the other stays empty', async (type, role) => {
    render(ToastDisplay);
    // Both regions are in the page before anything is shown, so what appears in them is announced.
    expect(screen.getByRole('status').textContent!.trim()).toBe('');
    expect(screen.getByRole('alert').textContent!.trim()).toBe('');
    showToast('Saved to a.png', type);
    await tick();
    const other = role === 'alert' ? 'status' : 'alert';
    expect(screen.getByRole(role).querySelector('[data-toast]')!.textContent!.trim()).toBe('Saved to a.png');
    expect(screen.getByRole(role).querySelector('[data-toast]')!.getAttribute('data-toast')).toBe(type);
    expect(screen.getByRole(other).textContent!.trim()).toBe('');
  });

  it('the same failure shown again is a new toast, told again', async () => {
    render(ToastDisplay);
    showToast('Enter a prompt first', 'error');
    await tick();
    const first = document.querySelector('[data-toast]');
    showToast('Enter a prompt first', 'error');
    await tick();
    expect(document.querySelector('[data-toast]')).not.toBe(first);
    expect(document.querySelectorAll('[data-toast]')).toHaveLength(1);
  });

  it('a plain error has nothing to copy', async () => {
    render(ToastDisplay);
    showToast('Enter a prompt first', 'error');
    await tick();
    expect(screen.getByRole('alert').textContent!.trim()).toBe('Enter a prompt first');
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('a toast holding a control', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const shownToast = () => document.querySelector('[data-toast]');

  it('stays while its button has the focus and goes once the focus has left', async () => {
    render(ToastDisplay);
    showToast(FULL, 'error');
    await tick();
    screen.getByRole('button', { name: 'Copy details' }).focus();
    await vi.advanceTimersByTimeAsync(60000);
    expect(shownToast()).not.toBeNull();
    expect(document.activeElement?.textContent?.trim()).toBe('Copy details');
    (document.activeElement as HTMLElement).blur();
    await vi.advanceTimersByTimeAsync(11999);
    expect(shownToast()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(shownToast()).toBeNull();
  });

  it('stays while the pointer is over it', async () => {
    render(ToastDisplay);
    showToast(FULL, 'error');
    await tick();
    const box = shownToast() as HTMLElement;
    await fireEvent.pointerEnter(box);
    await vi.advanceTimersByTimeAsync(60000);
    expect(shownToast()).toBe(box);
    await fireEvent.pointerLeave(box);
    await vi.advanceTimersByTimeAsync(12000);
    expect(shownToast()).toBeNull();
  });

  it('gives the focus back to where it came from when a new toast replaces it', async () => {
    const field = document.body.appendChild(document.createElement('input'));
    render(ToastDisplay);
    showToast(FULL, 'error');
    await tick();
    field.focus();
    screen.getByRole('button', { name: 'Copy details' }).focus();
    showToast('Saved to a.png', 'success');
    await tick();
    expect(document.activeElement).toBe(field);
    // The new toast is not held by the focus that was on the old one.
    await vi.advanceTimersByTimeAsync(4000);
    expect(shownToast()).toBeNull();
    field.remove();
  });

  it('with nowhere to go back to, gives the focus to the view', async () => {
    const main = document.body.appendChild(document.createElement('main'));
    main.innerHTML = '<h2>Create</h2>';
    render(ToastDisplay);
    showToast(FULL, 'error');
    await tick();
    (document.activeElement as HTMLElement | null)?.blur();
    screen.getByRole('button', { name: 'Copy details' }).focus();
    showToast(`${FULL} `, 'error');
    await tick();
    expect(document.activeElement).toBe(main.querySelector('h2'));
    main.remove();
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import Button from './Button.svelte';
import Input from './Input.svelte';
import Textarea from './Textarea.svelte';

afterEach(() => cleanup());

const classes = (el: Element) => el.className.split(/\s+/);

describe('Button', () => {
  it.each([
    ['sm', 'h-8'],
    ['md', 'h-10'],
    ['lg', 'h-12'],
  ] as const)('size %s keeps its height against a caller that only sets width and margin', (size, height) => {
    render(Button, { props: { size, class: 'mt-2 w-full' } });
    const cls = classes(screen.getByRole('button'));
    expect(cls).toContain(height);
    expect(cls).toEqual(expect.arrayContaining(['mt-2', 'w-full']));
  });

  it('a caller class replaces the conflicting one of the control, not its neighbours', () => {
    render(Button, { props: { size: 'md', class: 'px-8' } });
    const cls = classes(screen.getByRole('button'));
    expect(cls).toContain('px-8');
    expect(cls).not.toContain('px-4');
    expect(cls).toContain('h-10');
  });

  it('is a plain button that never submits a form, and hands clicks and attributes on', async () => {
    const onclick = vi.fn();
    const submit = vi.fn((e: Event) => e.preventDefault());
    const form = document.createElement('form');
    form.addEventListener('submit', submit);
    document.body.appendChild(form);
    render(Button, { target: form, props: { onclick, 'aria-label': 'Move clip 1 up' } });
    const button = screen.getByRole('button', { name: 'Move clip 1 up' });
    await fireEvent.click(button);
    expect(onclick).toHaveBeenCalledTimes(1);
    expect(onclick.mock.calls[0][0]).toBeInstanceOf(MouseEvent);
    expect(submit).not.toHaveBeenCalled();
    form.remove();
  });
});

describe('Button while its work runs (unavailable)', () => {
  it('keeps the focus and its place in the Tab order, says it is unavailable, and refuses clicks and submits', async () => {
    const onclick = vi.fn();
    const submit = vi.fn((e: Event) => e.preventDefault());
    const form = document.createElement('form');
    form.addEventListener('submit', submit);
    document.body.appendChild(form);
    const view = render(Button, { target: form, props: { onclick, type: 'submit' } });
    const button = screen.getByRole('button');
    button.focus();
    await view.rerender({ unavailable: true });
    expect(document.activeElement).toBe(button);
    expect(button.hasAttribute('disabled')).toBe(false);
    expect(button.getAttribute('aria-disabled')).toBe('true');
    await fireEvent.click(button);
    expect(onclick).not.toHaveBeenCalled();
    expect(submit).not.toHaveBeenCalled();

    await view.rerender({ unavailable: false });
    expect(button.hasAttribute('aria-disabled')).toBe(false);
    await fireEvent.click(button);
    expect(onclick).toHaveBeenCalledTimes(1);
    expect(submit).toHaveBeenCalledTimes(1);
    form.remove();
  });
});

describe('Input', () => {
  it('binds both ways: typing reports every input, and a new value from the caller shows', async () => {
    const oninput = vi.fn();
    const view = render(Input, { props: { value: 'a', oninput, type: 'password', id: 'key' } });
    const field = document.getElementById('key') as HTMLInputElement;
    expect(field.type).toBe('password');
    expect(field.value).toBe('a');
    await fireEvent.input(field, { target: { value: 'ab' } });
    expect(oninput).toHaveBeenCalledTimes(1);
    expect(field.value).toBe('ab');
    await view.rerender({ value: 'from caller' });
    expect(field.value).toBe('from caller');
  });
});

describe('Textarea', () => {
  it('takes its rows, a name for assistive technology and the caller class over its own', () => {
    render(Textarea, { props: { rows: 2, 'aria-label': 'Caption', class: 'mt-2 px-1' } });
    const box = screen.getByRole('textbox', { name: 'Caption' }) as HTMLTextAreaElement;
    expect(box.rows).toBe(2);
    const cls = classes(box);
    expect(cls).toEqual(expect.arrayContaining(['mt-2', 'px-1', 'w-full']));
    expect(cls).not.toContain('px-3');
  });
});

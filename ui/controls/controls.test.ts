import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import Button from './Button.svelte';
import Input from './Input.svelte';

afterEach(() => cleanup());

describe('Button', () => {
  it('a caller class wins over a conflicting class of the control', () => {
    render(Button, { props: { size: 'md', class: 'w-full px-8' } });
    const cls = screen.getByRole('button').className.split(' ');
    expect(cls).toContain('px-8');
    expect(cls).not.toContain('px-4');
    expect(cls).toContain('w-full');
  });

  it('is a plain button by default, so it never submits a form', () => {
    render(Button, { props: { disabled: true } });
    const button = screen.getByRole('button') as HTMLButtonElement;
    expect(button.type).toBe('button');
    expect(button.disabled).toBe(true);
  });
});

describe('Input', () => {
  it('reports every input and keeps the typed value', async () => {
    const oninput = vi.fn();
    render(Input, { props: { value: 'a', oninput, type: 'password', id: 'key' } });
    const field = document.getElementById('key') as HTMLInputElement;
    expect(field.type).toBe('password');
    expect(field.value).toBe('a');
    await fireEvent.input(field, { target: { value: 'ab' } });
    expect(oninput).toHaveBeenCalledTimes(1);
    expect(field.value).toBe('ab');
  });
});

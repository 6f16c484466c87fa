import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';

vi.mock('../shell/platform', async () => (await import('../test_support/platform_mock')).platformMock());

// The Help view stands in for any view that throws while it renders.
vi.mock('./HelpView.svelte', async () => ({ default: (await import('../test_fixtures/ThrowingView.svelte')).default }));

import * as platform from '../shell/platform';
import { currentView, setupStatus, showToast, toast, type ViewId } from '../shell/stores';
import RootPage from './RootPage.svelte';

const invoke = vi.mocked(platform.invoke);
const status = (over: object = {}) => ({
  hasXaiKey: true,
  hasXCredentials: false,
  xConnected: false,
  username: null,
  onboardingComplete: false,
  ...over,
});

// Only the status call matters here; views may make their own calls.
function answerStatus(...answers: (object | string)[]) {
  invoke.mockImplementation(async (cmd: string) => {
    if (cmd !== 'get_setup_status') return null;
    const next = answers.length > 1 ? answers.shift()! : answers[0];
    if (typeof next === 'string') throw next;
    return next;
  });
}

const statusCalls = () => invoke.mock.calls.filter(([cmd]) => cmd === 'get_setup_status').length;

beforeEach(() => {
  vi.useFakeTimers();
  invoke.mockReset();
  setupStatus.set(null);
  currentView.set('workspace');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
  await tick();
}

describe('RootPage start', () => {
  it('retries a failed load after 400 ms and uses the second answer', async () => {
    answerStatus('IO error: locked', status());
    render(RootPage);
    await settle();
    expect(screen.getByText('Loading Pixorra…')).toBeTruthy();
    await settle(399);
    expect(statusCalls()).toBe(1);
    await settle(1);
    expect(statusCalls()).toBe(2);
    expect(screen.queryByText('IO error: locked')).toBeNull();
    expect(screen.getByRole('navigation')).toBeTruthy();
  });

  it('after three failures shows the last text; Retry makes three more tries', async () => {
    // The tries start 400 ms and then 800 ms after the one before.
    const expectTriesAt = async (first: number) => {
      await settle();
      expect(statusCalls()).toBe(first);
      await settle(399);
      expect(statusCalls()).toBe(first);
      await settle(1);
      expect(statusCalls()).toBe(first + 1);
      await settle(799);
      expect(statusCalls()).toBe(first + 1);
      await settle(1);
      expect(statusCalls()).toBe(first + 2);
    };
    answerStatus('first', 'second', 'Database error: third');
    render(RootPage);
    await expectTriesAt(1);
    await settle();
    expect(screen.getByText('Database error: third')).toBeTruthy();
    let kept: unknown = 'unset';
    setupStatus.subscribe((v) => (kept = v))();
    expect(kept).toBeNull();

    answerStatus('again');
    await fireEvent.click(screen.getByText('Retry'));
    expect(screen.getByText('Loading Pixorra…')).toBeTruthy();
    await expectTriesAt(4);
    await settle();
    expect(screen.getByText('again')).toBeTruthy();
  });

  it('a keyring that is not there is told in words, the whole text behind "Copy details"', async () => {
    const full =
      'IO error: No keyring is running: nothing on the session bus provides the Secret Service ' +
      '(The name org.freedesktop.secrets was not provided by any .service files)';
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    answerStatus(full);
    render(RootPage);
    await settle(1200);
    expect(screen.getByText(/^Pixorra keeps your keys in a keyring, and none is running/)).toBeTruthy();
    expect(screen.queryByText(full)).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Copy details' }));
    await vi.waitFor(() => expect(writeText).toHaveBeenCalledWith(full));

    // Once a keyring runs, Retry goes on.
    answerStatus(status({ hasXaiKey: false }));
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await settle();
    expect(screen.queryByText(/none is running/)).toBeNull();
    expect(screen.getByRole('heading', { name: 'Welcome to Pixorra' })).toBeTruthy();
  });

  it('shows the first-run screen without a key and switches when a status with a key is stored', async () => {
    answerStatus(status({ hasXaiKey: false }));
    render(RootPage);
    await settle();
    expect(screen.queryByRole('navigation')).toBeNull();
    setupStatus.set(status({ hasXaiKey: true }));
    await tick();
    expect(screen.getByRole('navigation')).toBeTruthy();
  });
});

describe('main layout', () => {
  it('highlights the current view and switches on a click', async () => {
    answerStatus(status());
    render(RootPage);
    await settle();
    const vault = screen.getByRole('button', { name: /Vault/ });
    await fireEvent.click(vault);
    expect(vault.getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole('button', { name: 'Create' }).getAttribute('aria-current')).toBeNull();
  });

  it('a view switch puts focus on the new view\'s heading, not on the page body', async () => {
    answerStatus(status());
    render(RootPage);
    await settle();
    // Page start leaves focus where it was.
    expect(document.activeElement).toBe(document.body);
    for (const [button, heading] of [
      [/Vault/, 'Vault'],
      [/Settings/, 'Settings'],
      [/Editor/, 'Editor'],
      ['Create', 'Create'],
    ] as const) {
      screen.getByRole('button', { name: button }).focus();
      await fireEvent.click(screen.getByRole('button', { name: button }));
      await settle();
      expect(document.activeElement).toBe(screen.getByRole('heading', { level: 2, name: heading }));
    }
    // A switch made from inside a view (its button goes with it) lands in the new view too.
    (screen.getByRole('button', { name: /Improve/ }) as HTMLElement).focus();
    currentView.set('vault');
    await settle();
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 2, name: 'Vault' }));
  });

  it('the main layout replacing the first-run screen focuses its view', async () => {
    answerStatus(status({ hasXaiKey: false }));
    render(RootPage);
    await settle();
    setupStatus.set(status({ hasXaiKey: true }));
    await settle();
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 2, name: 'Create' }));
  });

  it('a revisit makes the view afresh: its fields reset and its loads run again', async () => {
    answerStatus(status());
    render(RootPage);
    await settle();
    const nav = (name: RegExp | string) => fireEvent.click(screen.getByRole('button', { name }));
    await nav(/Vault/);
    await settle();
    const search = screen.getByPlaceholderText('Search…') as HTMLInputElement;
    await fireEvent.input(search, { target: { value: 'fox' } });
    await nav('Create');
    await nav(/Vault/);
    await settle();
    expect((screen.getByPlaceholderText('Search…') as HTMLInputElement).value).toBe('');
    expect(screen.getByPlaceholderText('Search…')).not.toBe(search);
    expect(invoke.mock.calls.filter(([cmd]) => cmd === 'list_vault_items')).toHaveLength(2);
  });

  it('an unknown view id highlights nothing and leaves the content empty', async () => {
    answerStatus(status());
    render(RootPage);
    await settle();
    currentView.set('nowhere' as ViewId);
    await tick();
    expect(document.querySelectorAll('[aria-current="page"]')).toHaveLength(0);
    expect(document.querySelector('main')!.children).toHaveLength(0);
  });

  it.each([
    [{ xConnected: true, username: 'ana' }, '@ana'],
    [{ xConnected: true, username: '' }, 'Connect X Account'],
    [{ xConnected: true, username: null }, 'Connect X Account'],
    [{ xConnected: false, username: 'ana' }, 'Connect X Account'],
  ])('footer for %j shows %s', async (over, text) => {
    answerStatus(status(over));
    render(RootPage);
    await settle();
    expect(within(document.querySelector('aside')!).getByText(text)).toBeTruthy();
  });

  it('toasts sit in the sidebar below its navigation; the first-run screen has them at the corner', async () => {
    answerStatus(status({ hasXaiKey: false }));
    render(RootPage);
    await settle();
    showToast('Failed to save xAI API key', 'error');
    await tick();
    const shown = () => [...document.querySelectorAll('[data-toast]')];
    expect(shown()).toHaveLength(1);
    expect(shown()[0].closest('aside')).toBeNull();
    expect(shown()[0].closest('.fixed')).not.toBeNull();

    setupStatus.set(status());
    await tick();
    // One place at a time: the same toast, now in the sidebar, after the navigation.
    expect(shown()).toHaveLength(1);
    const aside = document.querySelector('aside')!;
    expect(aside.contains(shown()[0])).toBe(true);
    const nav = aside.querySelector('nav')!;
    expect(nav.compareDocumentPosition(shown()[0]) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(nav.contains(shown()[0])).toBe(false);
    toast.set(null);
  });

  it('the footer button leads to Settings', async () => {
    answerStatus(status());
    render(RootPage);
    await settle();
    await fireEvent.click(screen.getByText('Connect X Account'));
    let view = '';
    currentView.subscribe((v) => (view = v))();
    expect(view).toBe('settings');
  });
});

describe('a view that fails', () => {
  it('shows what went wrong and a way back to Create instead of a blank window', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    answerStatus(status());
    currentView.set('help');
    render(RootPage);
    await settle();
    expect(screen.getByText('This view could not be shown')).toBeTruthy();
    expect(screen.getByText('view exploded')).toBeTruthy();
    expect(logged).toHaveBeenCalled();
    expect(screen.getByRole('navigation')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Back to Create' }));
    await settle();
    expect(screen.getByPlaceholderText('Describe your meme or visual…')).toBeTruthy();
    expect(screen.queryByText('This view could not be shown')).toBeNull();
  });
});

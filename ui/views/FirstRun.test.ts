import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';

vi.mock('../shell/platform', async () => (await import('../test_support/platform_mock')).platformMock());

import * as platform from '../shell/platform';
import { credentialDrafts, currentView, promptStore, setupStatus, toast } from '../shell/stores';
import { deferred, fakeBackend, flush, unavailable, type FakeBackend } from './view_testing';
import FirstRun from './FirstRun.svelte';
import { secretsBeforeConnect } from './credentials';

const status = (over: object = {}) => ({
  hasXaiKey: false,
  hasXCredentials: false,
  xConnected: false,
  username: null,
  onboardingComplete: false,
  ...over,
});

let backend: FakeBackend;

beforeEach(() => {
  backend = fakeBackend(vi.mocked(platform.invoke));
  backend.on('get_setup_status', status());
  backend.on('get_secrets_masked', { xaiApiKey: null, xClientId: null, xClientSecret: null });
  setupStatus.set(null);
  currentView.set('workspace');
  promptStore.set('');
  toast.set(null);
  credentialDrafts.set({ key: '', clientId: '', clientSecret: '', clientIdTyped: false });
});
afterEach(() => cleanup());

async function open() {
  render(FirstRun);
  await flush();
}

const input = (id: string) => document.getElementById(id) as HTMLInputElement;
const type = (id: string, value: string) => fireEvent.input(input(id), { target: { value } });
const button = (text: string) => screen.getByText(text).closest('button') as HTMLButtonElement;

// Steps 1 and 2 are reachable when a save stores no key (a key of mask characters).
async function reachConnectStep() {
  await type('xai-key', '****');
  await fireEvent.click(button('Save & Continue'));
  await flush();
  expect(screen.getByText('Connect Your X Account')).toBeTruthy();
}

describe('opening', () => {
  it('stores the status and fills in a stored client id', async () => {
    backend.on('get_secrets_masked', { xaiApiKey: null, xClientId: 'cid-123', xClientSecret: null });
    await open();
    expect(backend.names()).toEqual(['get_setup_status', 'get_secrets_masked']);
    expect(get(setupStatus)).toEqual(status());
    expect(input('x-client-id').value).toBe('cid-123');
    expect(input('xai-key').value).toBe('');
  });

  it('a client id typed before the stored one arrives is kept', async () => {
    const masked = deferred<unknown>();
    backend.on('get_secrets_masked', () => masked.promise);
    await open();
    await type('x-client-id', 'typed-id');
    masked.resolve({ xaiApiKey: null, xClientId: 'cid-123', xClientSecret: null });
    await flush();
    expect(input('x-client-id').value).toBe('typed-id');
  });

  it('is silent when the reads fail, and skips the secrets after a failed status', async () => {
    backend.fail('get_setup_status', 'IO error: no bus');
    await open();
    expect(backend.names()).toEqual(['get_setup_status']);
    expect(get(toast)).toBeNull();
    expect(screen.getByText('Welcome to Pixorra')).toBeTruthy();
  });
});

describe('Save & Continue', () => {
  it('refuses a blank key at its field, without calling, until the user types there', async () => {
    await open();
    await type('xai-key', '   ');
    await fireEvent.click(button('Save & Continue'));
    await flush();
    const key = input('xai-key');
    expect(key.getAttribute('aria-invalid')).toBe('true');
    const error = document.getElementById(key.getAttribute('aria-describedby')!)!;
    expect(error.textContent).toBe('Please enter your xAI API key');
    expect(error.getAttribute('role')).toBe('alert');
    expect(document.activeElement).toBe(key);
    expect(get(toast)).toBeNull();
    expect(backend.calls('save_secrets')).toHaveLength(0);

    await type('xai-key', 'x');
    expect(key.hasAttribute('aria-invalid')).toBe(false);
    expect(key.hasAttribute('aria-describedby')).toBe(false);
    expect(screen.queryByText('Please enter your xAI API key')).toBeNull();
  });

  it('Enter in any field saves, as the button does', async () => {
    await open();
    await type('xai-key', 'xai-abc');
    backend.on('get_setup_status', status({ hasXaiKey: true }));
    // Enter in a field submits the form it belongs to.
    for (const id of ['xai-key', 'x-client-id', 'x-client-secret']) expect(input(id).form).toBe(input('xai-key').form);
    expect(button('Save & Continue').type).toBe('submit');
    await fireEvent.submit(input('xai-key').form!);
    await flush();
    expect(backend.calls('save_secrets')[0].args).toEqual({ secrets: { xaiApiKey: 'xai-abc' } });
  });

  it('the fields are the drafts Settings edits; a stored key leaves the page, the client id stays', async () => {
    await open();
    await type('xai-key', 'xai-abc');
    await type('x-client-id', 'cid');
    await type('x-client-secret', 'sec');
    expect(get(credentialDrafts)).toEqual({ key: 'xai-abc', clientId: 'cid', clientSecret: 'sec', clientIdTyped: true });
    backend.on('get_setup_status', status({ hasXaiKey: true }));
    await fireEvent.click(button('Save & Continue'));
    await flush();
    expect(get(credentialDrafts)).toEqual({ key: '', clientId: 'cid', clientSecret: '', clientIdTyped: false });
  });

  it.each([
    [['  xai-abc  ', '', ''], { xaiApiKey: 'xai-abc' }],
    [['xai-abc', ' cid ', ' sec '], { xaiApiKey: 'xai-abc', xClientId: 'cid', xClientSecret: 'sec' }],
  ])('fields %j save %j, then read the status', async ([key, id, secret], sent) => {
    await open();
    await type('xai-key', key);
    await type('x-client-id', id);
    await type('x-client-secret', secret);
    backend.on('get_setup_status', status({ hasXaiKey: true }));
    await fireEvent.click(button('Save & Continue'));
    await flush();
    expect(backend.calls('save_secrets')[0].args).toEqual({ secrets: sent });
    expect(backend.names().slice(-2)).toEqual(['save_secrets', 'get_setup_status']);
    expect(get(setupStatus)).toEqual(status({ hasXaiKey: true }));
    expect(get(toast)).toEqual({ message: 'API keys saved securely', type: 'success' });
  });

  it('a failed save keeps the step and the fields', async () => {
    backend.fail('save_secrets', 'Failed to save xAI API key');
    await open();
    await type('xai-key', 'xai-abc');
    await fireEvent.click(button('Save & Continue'));
    await flush();
    expect(get(toast)).toEqual({ message: 'Failed to save xAI API key', type: 'error' });
    expect(input('xai-key').value).toBe('xai-abc');
    expect(unavailable(button('Save & Continue'))).toBe(false);
  });
});

describe('connect step', () => {
  it('asks for a client id before connecting', async () => {
    await open();
    await reachConnectStep();
    await fireEvent.click(button('Connect X Account'));
    await flush();
    expect(get(toast)).toEqual({ message: 'Please enter your X Client ID first', type: 'error' });
    expect(backend.calls('connect_x_account')).toHaveLength(0);
  });

  it('saves the typed fields, connects, and moves on when connected', async () => {
    const auth = deferred<object>();
    backend.on('connect_x_account', () => auth.promise);
    await open();
    await type('x-client-id', ' cid ');
    await reachConnectStep();
    await fireEvent.click(button('Connect X Account'));
    await flush();
    expect(backend.calls('save_secrets')[1].args).toEqual({
      secrets: { xaiApiKey: '****', xClientId: 'cid', xClientSecret: null },
    });
    expect(unavailable(button('Waiting for authorization…'))).toBe(true);
    expect(
      screen.getByText((_, el) => el?.tagName === 'P' && /^Finish signing in to X in your browser… \d+ s$/.test(el.textContent!)),
    ).toBeTruthy();
    auth.resolve({ connected: true, username: null, userId: null });
    await flush();
    expect(backend.names().slice(-3)).toEqual(['save_secrets', 'connect_x_account', 'get_setup_status']);
    expect(get(toast)).toEqual({ message: 'Connected as @', type: 'success' });
    expect(screen.getByText("You're all set!")).toBeTruthy();
  });

  it('an answer that is not connected shows nothing and stays', async () => {
    await open();
    await type('x-client-id', 'cid');
    await reachConnectStep();
    backend.on('connect_x_account', { connected: false, username: null, userId: null });
    await fireEvent.click(button('Connect X Account'));
    await flush();
    expect(get(toast)?.message).toBe('API keys saved securely'); // still the save's toast
    expect(screen.getByText('Connect Your X Account')).toBeTruthy();
    expect(unavailable(button('Connect X Account'))).toBe(false);
  });

  it('a failed connect shows its text and stays', async () => {
    backend.fail('connect_x_account', 'API error: OAuth cancelled or timed out');
    await open();
    await type('x-client-id', 'cid');
    await reachConnectStep();
    await fireEvent.click(button('Connect X Account'));
    await flush();
    expect(get(toast)).toEqual({ message: 'API error: OAuth cancelled or timed out', type: 'error' });
    expect(unavailable(button('Connect X Account'))).toBe(false);
  });

  it('Skip for now leads to the last step, whose buttons pick a view', async () => {
    await open();
    await reachConnectStep();
    await fireEvent.click(button('Skip for now'));
    await fireEvent.click(button('Help & setup guide'));
    expect(get(currentView)).toBe('help');
    await fireEvent.click(button('Open Create'));
    expect(get(currentView)).toBe('workspace');
  });
});

it('a demo chip shows 40 characters and hands over the whole prompt', async () => {
  currentView.set('settings');
  await open();
  const full = "A bold meme of a cat wearing sunglasses with 'STAY BASED' text";
  await fireEvent.click(screen.getByText(`${full.slice(0, 40)}…`));
  expect(get(promptStore)).toBe(full);
  expect(get(currentView)).toBe('workspace');
});

it.each([
  [{ key: '', clientId: ' c ', clientSecret: '' }, { xaiApiKey: '', xClientId: 'c', xClientSecret: null }],
  [{ key: ' k ', clientId: 'c', clientSecret: ' s ' }, { xaiApiKey: 'k', xClientId: 'c', xClientSecret: 's' }],
])('before connecting, %j is sent as %j (blank key as "", blank secret as null)', (fields, sent) => {
  expect(JSON.parse(JSON.stringify(secretsBeforeConnect(fields)))).toEqual(sent);
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';

vi.mock('../shell/platform', async () => (await import('../test_support/platform_mock')).platformMock());

import * as platform from '../shell/platform';
import { brandKitDraft, credentialDrafts, currentView, setupStatus, toast } from '../shell/stores';
import { deferred, fakeBackend, flush, unavailable, type FakeBackend } from './view_testing';
import SettingsView from './SettingsView.svelte';

const MASK = '••••••••';
const kit = {
  name: 'My Brand',
  primaryColor: '#1e3a8a',
  accentColor: '#dc2626',
  watermarkPath: '/data/brand/w.png',
  showWatermark: false,
  topFontSize: 48,
  bottomFontSize: 42,
};
const status = (over: object = {}) => ({
  hasXaiKey: true,
  hasXCredentials: true,
  xConnected: false,
  username: null,
  onboardingComplete: false,
  ...over,
});
const usage = {
  imageGenerations: 4,
  imageEdits: 1,
  videoGenerations: 2,
  captions: 1,
  posts: 3,
  estimatedCostUsd: 3,
};
const debugInfo = (over: object = {}) => ({
  storagePath: 'Secret Service',
  hasXaiKey: true,
  hasXClientId: true,
  xClientIdPreview: 'abcd…wxyz',
  hasXClientSecret: false,
  ...over,
});

let backend: FakeBackend;

beforeEach(() => {
  backend = fakeBackend(vi.mocked(platform.invoke));
  backend.on('get_secrets_masked', { xaiApiKey: MASK, xClientId: 'abcd1234wxyz', xClientSecret: null });
  backend.on('get_usage_stats', usage);
  backend.on('get_secrets_debug', debugInfo());
  backend.on('get_setup_status', status());
  backend.on('get_brand_kit', kit);
  setupStatus.set(null);
  currentView.set('settings');
  toast.set(null);
  credentialDrafts.set({ key: '', clientId: '', clientSecret: '', clientIdTyped: false });
  brandKitDraft.set(null);
});
afterEach(() => cleanup());

async function open() {
  render(SettingsView);
  await flush();
}

const button = (text: string) => screen.getByText(text).closest('button') as HTMLButtonElement;
const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;

describe('opening', () => {
  it('reads masked secrets, usage, credential status, setup status and brand kit in order', async () => {
    await open();
    expect(backend.names()).toEqual([
      'get_secrets_masked',
      'get_usage_stats',
      'get_secrets_debug',
      'get_setup_status',
      'get_brand_kit',
    ]);
    expect(field('Client ID').value).toBe('abcd1234wxyz');
    expect(field('xai-… (leave blank to keep existing)').value).toBe(''); // the mask is never shown
    expect(field('Client Secret (optional)').value).toBe('');
    expect(screen.getByText('xAI key: ✓ saved')).toBeTruthy();
    expect(screen.getByText('X Client ID: ✓ abcd…wxyz')).toBeTruthy();
    expect(screen.getByText('Saved on this device — leave blank to keep.')).toBeTruthy();
    expect(get(setupStatus)).toEqual(status());
    expect(field('Brand / channel name').value).toBe('My Brand');
  });

  it('shows usage counts and the cost with two decimals', async () => {
    backend.on('get_usage_stats', { ...usage, estimatedCostUsd: 0.001 });
    await open();
    const tile = (label: string) => screen.getByText(label).previousElementSibling!.textContent;
    expect(tile('Images generated')).toBe('4');
    expect(tile('Videos generated')).toBe('2');
    expect(tile('Posts to X')).toBe('3');
    expect(tile('Est. API cost')).toBe('$0.00');
  });

  it('with nothing stored both credential lines read missing', async () => {
    backend.on('get_secrets_masked', { xaiApiKey: null, xClientId: null, xClientSecret: null });
    backend.on('get_secrets_debug', debugInfo({ hasXaiKey: false, hasXClientId: false, xClientIdPreview: null }));
    await open();
    expect(screen.getByText('xAI key: ✗ missing')).toBeTruthy();
    expect(screen.getByText('X Client ID: ✗ missing — paste OAuth 2.0 Client ID (not Consumer Key)')).toBeTruthy();
    expect(screen.queryByText('Saved on this device — leave blank to keep.')).toBeNull();
    expect(field('Client ID').value).toBe('');
  });

  it.each([
    ['get_secrets_masked', []],
    ['get_usage_stats', ['get_secrets_masked']],
    ['get_secrets_debug', ['get_secrets_masked', 'get_usage_stats']],
    ['get_setup_status', ['get_secrets_masked', 'get_usage_stats', 'get_secrets_debug']],
  ])('a failing %s stops the reads after it', async (failing, before) => {
    backend.fail(failing, `IO error: ${failing}`);
    await open();
    expect(backend.names()).toEqual([...before, failing]);
    expect(get(toast)).toEqual({ message: `IO error: ${failing}`, type: 'error' });
    expect(screen.queryByPlaceholderText('Brand / channel name')).toBeNull();
    // the rest of the view still works
    expect(screen.getByText('Save Settings')).toBeTruthy();
  });

  it('a client id typed before the stored one arrives is kept', async () => {
    const masked = deferred<unknown>();
    backend.on('get_secrets_masked', () => masked.promise);
    render(SettingsView);
    await flush();
    await fireEvent.input(field('Client ID'), { target: { value: 'typed-id' } });
    masked.resolve({ xaiApiKey: MASK, xClientId: 'abcd1234wxyz', xClientSecret: null });
    await flush();
    expect(field('Client ID').value).toBe('typed-id');
    expect(backend.names()).toContain('get_brand_kit');
  });

  it('a failing brand kit read hides only the kit controls', async () => {
    backend.fail('get_brand_kit', 'Invalid brand kit: missing field `name`');
    await open();
    expect(get(toast)?.message).toBe('Invalid brand kit: missing field `name`');
    expect(screen.queryByPlaceholderText('Brand / channel name')).toBeNull();
    expect(screen.getByText('Usage Tracker')).toBeTruthy();
  });
});

describe('Save Settings', () => {
  // [key, client id (null: as loaded), secret] -> the secrets record sent
  it.each([
    [['  xai-new  ', null, ''], { xaiApiKey: 'xai-new', xClientId: 'abcd1234wxyz' }],
    [['', '   ', ' s3 '], { xClientSecret: 's3' }], // an emptied client id keeps the stored one
    [['', '', ''], {}],
  ])('fields %j send %j', async ([key, clientId, secret], sent) => {
    await open();
    await fireEvent.input(field('xai-… (leave blank to keep existing)'), { target: { value: key } });
    if (clientId !== null) await fireEvent.input(field('Client ID'), { target: { value: clientId } });
    await fireEvent.input(field('Client Secret (optional)'), { target: { value: secret } });
    await fireEvent.click(button('Save Settings'));
    await flush();
    expect(backend.calls('save_secrets')[0].args).toEqual({ secrets: sent });
    expect(get(toast)).toEqual({ message: 'Settings saved', type: 'success' });
    expect(field('xai-… (leave blank to keep existing)').value).toBe('');
    expect(field('Client Secret (optional)').value).toBe('');
  });

  it('re-reads the status, then the credential status', async () => {
    await open();
    const before = backend.names().length;
    await fireEvent.click(button('Save Settings'));
    await flush();
    expect(backend.names().slice(before)).toEqual(['save_secrets', 'get_setup_status', 'get_secrets_debug']);
  });

  it('a failed save keeps the fields and clears the busy state', async () => {
    backend.fail('save_secrets', 'Failed to save xAI API key');
    await open();
    await fireEvent.input(field('xai-… (leave blank to keep existing)'), { target: { value: 'xai-k' } });
    await fireEvent.click(button('Save Settings'));
    await flush();
    expect(get(toast)).toEqual({ message: 'Failed to save xAI API key', type: 'error' });
    expect(field('xai-… (leave blank to keep existing)').value).toBe('xai-k');
    expect(unavailable(button('Save Settings'))).toBe(false);
  });
});

describe('typed credentials', () => {
  const KEY = 'xai-… (leave blank to keep existing)';

  it('are there again after leaving the view, until a save empties the key and the secret', async () => {
    const first = render(SettingsView);
    await flush();
    await fireEvent.input(field(KEY), { target: { value: 'xai-typed' } });
    await fireEvent.input(field('Client ID'), { target: { value: 'typed-id' } });
    await fireEvent.input(field('Client Secret (optional)'), { target: { value: 'typed-secret' } });
    first.unmount();
    await open();
    expect(field(KEY).value).toBe('xai-typed');
    // The stored id arriving on mount does not replace the typed one.
    expect(field('Client ID').value).toBe('typed-id');
    expect(field('Client Secret (optional)').value).toBe('typed-secret');

    await fireEvent.click(button('Save Settings'));
    await flush();
    expect(backend.calls('save_secrets')[0].args).toEqual({
      secrets: { xaiApiKey: 'xai-typed', xClientId: 'typed-id', xClientSecret: 'typed-secret' },
    });
    cleanup();
    await open();
    expect(field(KEY).value).toBe('');
    expect(field('Client Secret (optional)').value).toBe('');
    expect(field('Client ID').value).toBe('abcd1234wxyz');
  });

  it('a failed save keeps them across a visit elsewhere', async () => {
    backend.fail('save_secrets', 'IO error: locked');
    await open();
    await fireEvent.input(field(KEY), { target: { value: 'xai-kept' } });
    await fireEvent.click(button('Save Settings'));
    await flush();
    cleanup();
    await open();
    expect(field(KEY).value).toBe('xai-kept');
  });
});

describe('X account', () => {
  it.each([
    [{ connected: true, username: 'ana', userId: '1' }, 'Connected as @ana'],
    [{ connected: true, username: null, userId: null }, 'Connected as @'],
  ])('a connect answering %j says %s', async (auth, text) => {
    const pending = deferred<object>();
    backend.on('connect_x_account', () => pending.promise);
    await open();
    button('Connect X Account').focus();
    await fireEvent.click(button('Connect X Account'));
    await flush();
    expect(unavailable(button('Authorizing…'))).toBe(true);
    expect(document.activeElement).toBe(button('Authorizing…'));
    // A second press while the first sign-in is awaited starts none.
    await fireEvent.click(button('Authorizing…'));
    await flush();
    expect(backend.calls('connect_x_account')).toHaveLength(1);
    // The wait says where the user is expected.
    expect(
      screen.getByText((_, el) => el?.tagName === 'P' && /^Finish signing in to X in your browser… \d+ s$/.test(el.textContent!)),
    ).toBeTruthy();
    backend.on('get_setup_status', status({ xConnected: true, username: auth.username }));
    pending.resolve(auth);
    await flush();
    expect(get(toast)).toEqual({ message: text, type: 'success' });
    expect(screen.getByText(`Connected as @${auth.username ?? ''}`)).toBeTruthy();
    // The button that took the pressed one's place has the focus.
    expect(document.activeElement).toBe(button('Disconnect'));
  });

  it('a failed connect shows the back end text', async () => {
    backend.fail('connect_x_account', 'Not configured: X Client ID not set');
    await open();
    await fireEvent.click(button('Connect X Account'));
    await flush();
    expect(get(toast)?.message).toBe('Not configured: X Client ID not set');
    expect(unavailable(button('Connect X Account'))).toBe(false);
  });

  it('Disconnect refreshes the status and tells so', async () => {
    backend.on('get_setup_status', status({ xConnected: true, username: 'ana' }));
    await open();
    backend.on('get_setup_status', status());
    button('Disconnect').focus();
    await fireEvent.click(button('Disconnect'));
    await flush();
    expect(backend.names().slice(-2)).toEqual(['disconnect_x_account', 'get_setup_status']);
    expect(get(toast)).toEqual({ message: 'Disconnected from X', type: 'info' });
    expect(document.activeElement).toBe(button('Connect X Account'));
  });
});

describe('brand kit', () => {
  it('saves the whole record with the edits', async () => {
    await open();
    await fireEvent.input(field('Brand / channel name'), { target: { value: 'Memes Inc' } });
    await fireEvent.input(field('#dc2626'), { target: { value: 'not a colour' } });
    await fireEvent.click(screen.getByLabelText('Show watermark on branded exports'));
    await fireEvent.click(button('Save brand kit'));
    await flush();
    expect(backend.calls('save_brand_kit_cmd')[0].args).toEqual({
      kit: { ...kit, name: 'Memes Inc', accentColor: 'not a colour', showWatermark: true },
    });
    expect(get(toast)).toEqual({ message: 'Brand kit saved', type: 'success' });
  });

  it('typed edits are there again after leaving the view, over the stored kit, until saved', async () => {
    const first = render(SettingsView);
    await flush();
    await fireEvent.input(field('Brand / channel name'), { target: { value: 'Typed Brand' } });
    await fireEvent.click(screen.getByLabelText('Show watermark on branded exports'));
    first.unmount();
    // Meanwhile the stored kit gained a watermark elsewhere: the edits stay over it.
    backend.on('get_brand_kit', { ...kit, watermarkPath: '/data/brand/new.png', topFontSize: 60 });
    await open();
    expect(field('Brand / channel name').value).toBe('Typed Brand');
    expect((screen.getByLabelText('Show watermark on branded exports') as HTMLInputElement).checked).toBe(true);
    await fireEvent.click(button('Save brand kit'));
    await flush();
    expect(backend.calls('save_brand_kit_cmd')[0].args).toEqual({
      kit: { ...kit, watermarkPath: '/data/brand/new.png', topFontSize: 60, name: 'Typed Brand', showWatermark: true },
    });
    // Saved, the draft is the stored kit: the next visit shows what the back end has.
    cleanup();
    backend.on('get_brand_kit', { ...kit, name: 'Stored Later' });
    await open();
    expect(field('Brand / channel name').value).toBe('Stored Later');
  });

  it('a failed save keeps the edits for the next visit', async () => {
    backend.fail('save_brand_kit_cmd', 'IO error: read-only');
    await open();
    await fireEvent.input(field('#1e3a8a'), { target: { value: '#000000' } });
    await fireEvent.click(button('Save brand kit'));
    await flush();
    expect(get(toast)?.message).toBe('IO error: read-only');
    cleanup();
    await open();
    expect(field('#1e3a8a').value).toBe('#000000');
  });

  it('a watermark upload reloads the stored kit over unsaved edits', async () => {
    vi.mocked(platform.openDialog).mockResolvedValue('/home/u/logo.webp');
    await open();
    await fireEvent.input(field('Brand / channel name'), { target: { value: 'unsaved' } });
    backend.on('get_brand_kit', { ...kit, showWatermark: true, watermarkPath: '/data/brand/watermark_x.webp' });
    await fireEvent.click(button('Upload watermark'));
    await flush();
    expect(platform.openDialog).toHaveBeenCalledWith({
      multiple: false,
      filters: [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
    });
    expect(backend.calls('set_brand_watermark')[0].args).toEqual({ sourcePath: '/home/u/logo.webp' });
    expect(field('Brand / channel name').value).toBe('My Brand');
    expect((screen.getByLabelText('Show watermark on branded exports') as HTMLInputElement).checked).toBe(true);
    expect(get(toast)).toEqual({ message: 'Watermark added', type: 'success' });
  });
});

describe('backup and data folder', () => {
  it('export asks for a path and both backup buttons wait for it', async () => {
    vi.mocked(platform.saveDialog).mockResolvedValue('/home/u/b.zip');
    const pending = deferred<null>();
    backend.on('export_vault_backup_cmd', () => pending.promise);
    await open();
    await fireEvent.click(button('Export backup'));
    await flush();
    expect(platform.saveDialog).toHaveBeenCalledWith({
      defaultPath: 'pixorra-vault-backup.zip',
      filters: [{ name: 'ZIP', extensions: ['zip'] }],
    });
    expect(backend.calls('export_vault_backup_cmd')[0].args).toEqual({ destinationPath: '/home/u/b.zip' });
    expect(unavailable(button('Export backup'))).toBe(true);
    expect(unavailable(button('Import backup'))).toBe(true);
    expect(unavailable(button('Open data folder'))).toBe(false);
    const dialogs = vi.mocked(platform.openDialog).mock.calls.length;
    await fireEvent.click(button('Import backup'));
    expect(platform.openDialog).toHaveBeenCalledTimes(dialogs);
    pending.resolve(null);
    await flush();
    expect(unavailable(button('Import backup'))).toBe(false);
    // The toast says where the archive went.
    expect(get(toast)).toEqual({ message: 'Vault backup exported to /home/u/b.zip', type: 'success' });
  });

  it('import restores the chosen archive', async () => {
    vi.mocked(platform.openDialog).mockResolvedValue('/home/u/b.zip');
    await open();
    await fireEvent.click(button('Import backup'));
    await flush();
    expect(platform.openDialog).toHaveBeenCalledWith({ multiple: false, filters: [{ name: 'ZIP', extensions: ['zip'] }] });
    expect(backend.calls('import_vault_backup_cmd')[0].args).toEqual({ sourcePath: '/home/u/b.zip' });
    expect(get(toast)?.message).toBe('Vault restored — restart Create/Vault tabs to refresh');
  });

  it.each(['Upload watermark', 'Export backup', 'Import backup'])('a cancelled %s dialog sends nothing', async (label) => {
    vi.mocked(platform.openDialog).mockResolvedValue(null);
    vi.mocked(platform.saveDialog).mockResolvedValue(null);
    await open();
    const before = backend.names().length;
    await fireEvent.click(button(label));
    await flush();
    expect(backend.names().length).toBe(before);
    expect(get(toast)).toBeNull();
  });

  it('a failing data folder shows its text', async () => {
    backend.fail('reveal_vault_data_folder', 'IO error: no file manager');
    await open();
    await fireEvent.click(button('Open data folder'));
    await flush();
    expect(get(toast)).toEqual({ message: 'IO error: no file manager', type: 'error' });
  });
});

it('tells Linux users what the theme follows, and the X app the callback and scopes it really needs', async () => {
  await open();
  expect(screen.getByText('Choose light, dark, or match your system setting.')).toBeTruthy();
  expect(document.body.textContent).not.toMatch(/Windows|macOS/);
  const hint = screen.getByText(/callback URL/).textContent!.replace(/\s+/g, ' ').trim();
  expect(hint).toBe(
    'Set the callback URL to exactly http://127.0.0.1:19789/callback and the app permissions to Read and write. ' +
      'Pixorra asks for the scopes tweet.read, tweet.write, users.read, media.write and offline.access.',
  );
});

it('Help leads to the Help view', async () => {
  await open();
  await fireEvent.click(screen.getByText('Help'));
  expect(get(currentView)).toBe('help');
});

it('every settings field has a visible label, not only a placeholder, and its name holds it', async () => {
  await open();
  for (const [label, placeholder, name] of [
    ['Brand / channel name', 'Brand / channel name', 'Brand / channel name'],
    ['Primary color', '#1e3a8a', 'Primary color'],
    ['Accent color', '#dc2626', 'Accent color'],
    ['xAI API Key', 'xai-… (leave blank to keep existing)', 'xAI API Key'],
    ['Client ID', 'Client ID', 'X Client ID'],
    ['Client Secret', 'Client Secret (optional)', 'X Client Secret'],
  ]) {
    const input = field(placeholder);
    expect([...input.labels!].map((l) => l.textContent!.trim())).toEqual([label]);
    // What is seen is part of what a screen reader says (the section names the service).
    expect(screen.getByLabelText(name)).toBe(input);
    expect(name.endsWith(label)).toBe(true);
  }
});

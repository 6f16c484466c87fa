// Credential records as the first-run screen and the Settings view send them.
import { credentialDrafts } from '../shell/stores';
import type { AppSecrets } from '../shell/types';

export interface CredentialFields {
  key: string;
  clientId: string;
  clientSecret: string;
}

// A save never sends an empty text: a field left blank keeps what is stored.
export function secretsToSave(fields: CredentialFields): AppSecrets {
  const record: AppSecrets = {};
  const key = fields.key.trim();
  const clientId = fields.clientId.trim();
  const clientSecret = fields.clientSecret.trim();
  if (key !== '') record.xaiApiKey = key;
  if (clientId !== '') record.xClientId = clientId;
  if (clientSecret !== '') record.xClientSecret = clientSecret;
  return record;
}

// Before connecting, the first-run screen sends the key even when blank (stored as nothing)
// and a blank secret as null.
export function secretsBeforeConnect(fields: CredentialFields): AppSecrets {
  const clientSecret = fields.clientSecret.trim();
  return {
    xaiApiKey: fields.key.trim(),
    xClientId: fields.clientId.trim(),
    xClientSecret: clientSecret === '' ? null : clientSecret,
  };
}

export function connectedToast(username: string | null | undefined): string {
  return `Connected as @${username ?? ''}`;
}

/**
 * After a save that the status confirms: the key and secret typed are stored and leave the
 * page's memory; the client id stays in its field, which follows the stored one again.
 */
export function forgetSavedSecrets(): void {
  credentialDrafts.update((d) => ({ ...d, key: '', clientSecret: '', clientIdTyped: false }));
}

/** Puts the stored client id into the field unless the user has typed there. */
export function offerStoredClientId(stored: string | null | undefined): void {
  if (!stored) return;
  credentialDrafts.update((d) => (d.clientIdTyped ? d : { ...d, clientId: stored }));
}

/** Who an X connection waits on while the browser shows X's page. */
export const X_SIGN_IN_WAIT = 'Finish signing in to X in your browser…';

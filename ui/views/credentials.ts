// Credential records as the first-run screen and the Settings view send them.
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

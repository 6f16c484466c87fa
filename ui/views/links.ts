// Outside pages the page links to; each opens in the default browser.

export const PRODUCT_SITE_DOMAIN = 'ondrel.com';
const PRODUCT_SITE = `https://${PRODUCT_SITE_DOMAIN}`;
export const GUIDE_URL = `${PRODUCT_SITE}/pixorra/guide`;
export const SUPPORT_URL = `${PRODUCT_SITE}/pixorra/support.html`;

export const X_DEVELOPER_PORTAL_HOST = 'developer.x.com';
export const X_DEVELOPER_PORTAL_URL = `https://${X_DEVELOPER_PORTAL_HOST}`;

// What the X app must be registered with: the loopback address the program listens on for
// X's answer, and the scopes it asks for.
export const X_CALLBACK_URL = 'http://127.0.0.1:19789/callback';
export const X_SCOPES = ['tweet.read', 'tweet.write', 'users.read', 'media.write', 'offline.access'] as const;

export const XAI_CONSOLE_KEYS_URL = 'https://console.x.ai';
// xAI keys begin with this; the key fields show it as their placeholder.
export const XAI_KEY_PREFIX = 'xai-';

export const XAI_VOICE_URL = 'https://x.ai/voice';
const XAI_VOICE_DOCS_URL = 'https://docs.x.ai/developers/model-capabilities/audio/voice';
export const XAI_VOICE_DOCS = XAI_VOICE_DOCS_URL;
export const XAI_CUSTOM_VOICES_DOCS = `${XAI_VOICE_DOCS_URL}#custom-voices`;

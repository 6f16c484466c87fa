// The only module that touches the window layer's injected bridge. Everything else
// in the page imports from here (and tests replace this module).

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

interface NativeBridge {
  invoke(cmd: string, args: object): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<UnlistenFn>;
  dialog: {
    open(options: OpenDialogOptions): Promise<string | string[] | null>;
    save(options: SaveDialogOptions): Promise<string | null>;
  };
  openUrl(url: string): Promise<void>;
  convertFileSrc(path: string): string;
}

const UNAVAILABLE = 'The Pixorra back end is not available';

function native(): NativeBridge | null {
  const bridge = (globalThis as { __PIXORRA__?: NativeBridge }).__PIXORRA__;
  return bridge ?? null;
}

/** Any rejection reaches callers as one plain text. */
function asText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/**
 * Calls a back-end command. The argument object travels as JSON, so keys whose value is
 * undefined are left out and null stays null. Resolves with the command's JSON result
 * (null for none) and rejects with one string.
 */
export async function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const bridge = native();
  if (!bridge) throw UNAVAILABLE;
  const payload = JSON.parse(JSON.stringify(args)) as object;
  try {
    return (await bridge.invoke(cmd, payload)) as T;
  } catch (err) {
    throw asText(err);
  }
}

/** Subscribes to a back-end event; the resolved function unsubscribes. */
export async function listen<T = unknown>(
  event: string,
  handler: (e: BridgeEvent<T>) => void,
): Promise<UnlistenFn> {
  const bridge = native();
  if (!bridge) throw UNAVAILABLE;
  return bridge.listen(event, handler as (e: BridgeEvent) => void);
}

/** The native open dialog; null when cancelled. The options are frozen before they leave. */
export async function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  const bridge = native();
  if (!bridge) throw UNAVAILABLE;
  return bridge.dialog.open(Object.freeze({ ...options }));
}

/** The native save dialog; null when cancelled. */
export async function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  const bridge = native();
  if (!bridge) throw UNAVAILABLE;
  return bridge.dialog.save(Object.freeze({ ...options }));
}

/** Opens an address in the default handler (http, https, mailto, tel). */
export async function openUrl(url: string): Promise<void> {
  const bridge = native();
  if (!bridge) throw UNAVAILABLE;
  return bridge.openUrl(url);
}

/** The URL through which a media element loads a local file. */
export function convertFileSrc(path: string): string {
  const bridge = native();
  if (!bridge) return '';
  return bridge.convertFileSrc(path);
}

/**
 * The URL through which an <img> loads a local file: the window's asset scheme, which
 * the page's policy allows for images (the media server behind convertFileSrc is for
 * media elements only). The window serves it within the same scope as the media server.
 */
export function imageFileSrc(path: string): string {
  if (!native()) return '';
  return `asset://localhost/${encodeURIComponent(path)}`;
}

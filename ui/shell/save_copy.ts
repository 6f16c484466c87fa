// Copies a media file to a place the user picks (the download buttons of Create and Vault).
import { invoke, saveDialog } from './platform';

const COPY_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'mp4', 'mov', 'webm'];

function sourceExtension(sourcePath: string): string {
  const dot = sourcePath.lastIndexOf('.');
  const ext = dot < 0 ? '' : sourcePath.slice(dot + 1).toLowerCase();
  return COPY_EXTENSIONS.includes(ext) ? ext : 'png';
}

/**
 * Asks where to save a copy of `sourcePath` and copies it there. Answers the chosen path,
 * or null when the dialog was cancelled (then nothing is copied). Failures reject.
 */
export async function saveMediaCopy(sourcePath: string, suggestedName?: string): Promise<string | null> {
  const name = suggestedName ?? `pixorra-${Date.now()}.${sourceExtension(sourcePath)}`;
  const chosen = await saveDialog({
    defaultPath: name,
    filters: [{ name: 'Image', extensions: COPY_EXTENSIONS }],
  });
  if (chosen === null) return null;
  await invoke<null>('export_image', { sourcePath, destinationPath: chosen });
  return chosen;
}

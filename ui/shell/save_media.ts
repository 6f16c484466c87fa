import { invoke, saveDialog } from './platform';

export { baseName } from './helpers';

const MEDIA_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'mp4', 'mov', 'webm'];

/** The file's own extension when it is a known media type, else "png". */
export function mediaExtension(path: string): string {
  const dot = path.lastIndexOf('.');
  const ext = dot < 0 ? '' : path.slice(dot + 1).toLowerCase();
  return MEDIA_EXTENSIONS.includes(ext) ? ext : 'png';
}

/**
 * Asks where to save a copy of a media file and copies it there. Answers the chosen path,
 * or null when the dialog is cancelled. A failure of the dialog or the copy reaches the caller.
 */
export async function saveMediaFile(sourcePath: string, suggestedName?: string): Promise<string | null> {
  const defaultPath = suggestedName ?? `pixorra-${Date.now()}.${mediaExtension(sourcePath)}`;
  const destinationPath = await saveDialog({
    defaultPath,
    filters: [{ name: 'Image', extensions: MEDIA_EXTENSIONS }],
  });
  if (destinationPath === null) return null;
  await invoke('export_image', { sourcePath, destinationPath });
  return destinationPath;
}


import { invoke, saveDialog } from './platform';

const MEDIA_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'mp4', 'mov', 'webm'];

/** The file's own extension when it is a known media type, else "png". */
export function mediaExtension(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  const ext = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  return MEDIA_EXTENSIONS.includes(ext) ? ext : 'png';
}

/**
 * Asks where to save a copy of a media file and copies it there. Answers the chosen path,
 * or null when the dialog is cancelled. A failure of the dialog or the copy reaches the caller.
 */
export async function saveMediaCopy(sourcePath: string, suggestedName?: string): Promise<string | null> {
  const defaultPath = suggestedName ?? `pixorra-${Date.now()}.${mediaExtension(sourcePath)}`;
  const destinationPath = await saveDialog({
    defaultPath,
    filters: [{ name: 'Image', extensions: MEDIA_EXTENSIONS }],
  });
  if (destinationPath === null) return null;
  await invoke('export_image', { sourcePath, destinationPath });
  return destinationPath;
}

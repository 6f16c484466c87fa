import type { ViewId } from '../shell/stores';

export interface ViewEntry {
  id: ViewId;
  label: string;
  icon: string;
}

/** The views in sidebar order. */
export const VIEW_TABLE: readonly ViewEntry[] = [
  { id: 'workspace', label: 'Create', icon: '✦' },
  { id: 'vault', label: 'Vault', icon: '◈' },
  { id: 'editor', label: 'Editor', icon: '▶' },
  { id: 'help', label: 'Help', icon: '?' },
  { id: 'settings', label: 'Settings', icon: '⚙' },
];

// Dialogs, clipboard, opener, restart and window state: the host services a
// page may call (most of them from `main` only).

import { invoke } from './invoke';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  /** Two labelled buttons in place of the one OK button. */
  buttons?: { ok: string; cancel: string };
}

export type MessageDialogAnswer = 'ok' | 'cancel' | null;

// With two buttons, anything but the OK button (the cancel button, closing the dialog, an
// answer this page does not know) is the cautious choice.
async function showMessage(message: string, options: MessageDialogOptions): Promise<MessageDialogAnswer> {
  const answer = await invoke<unknown>('dialog.message', { message, ...options });
  if (!options.buttons) return null;
  return answer === 'ok' ? 'ok' : 'cancel';
}

export const dialog = {
  /** A path, a list of paths (with `multiple`), or null when cancelled. */
  open: (options: OpenDialogOptions = {}) => invoke<string | string[] | null>('dialog.open', { ...options }),
  save: (options: SaveDialogOptions = {}) => invoke<string | null>('dialog.save', { ...options }),
  /** With `buttons`: which of the two was chosen. Without: null once the dialog is dismissed. */
  message: (message: string, options: MessageDialogOptions = {}) => showMessage(message, options),
};

export const clipboard = {
  readText: () => invoke<string | null>('clipboard.read_text'),
  writeText: (text: string) => invoke<null>('clipboard.write_text', { text }),
  /** The PNG bytes on the clipboard. */
  readImage: () => invoke<Uint8Array>('clipboard.read_image'),
};

export const opener = {
  /** Only mailto:, tel:, http:// and https:// addresses are opened. */
  openUrl: (url: string) => invoke<null>('opener.open_url', { url }),
  revealItemInDir: (path: string) => invoke<null>('opener.reveal_item_in_dir', { path }),
};

export const processControl = {
  restart: () => invoke<null>('process.restart'),
};

export const windowState = {
  filename: () => invoke<string>('window_state.filename'),
  save: () => invoke<null>('window_state.save_window_state'),
  restore: () => invoke<null>('window_state.restore_state'),
};

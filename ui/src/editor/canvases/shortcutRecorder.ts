// What one key press does to the immersive-mode shortcut recorder.

import { isAllowedShortcut, shortcutOf, type ShortcutKeyEvent } from '../../model/shortcuts';

export const SHORTCUT_CONFLICT = '请使用其他组合键，避免与已有快捷键冲突。';

export type RecorderStep =
  | { readonly kind: 'ignore' }
  | { readonly kind: 'keep' }
  | { readonly kind: 'leave' }
  | { readonly kind: 'cancel' }
  | { readonly kind: 'conflict' }
  | { readonly kind: 'store'; readonly shortcut: string };

export function recorderStep(event: ShortcutKeyEvent): RecorderStep {
  if (event.key === 'Tab') return { kind: 'leave' };
  if (event.key === 'Escape') return { kind: 'cancel' };
  if (event.repeat === true || event.isComposing === true || event.getModifierState?.('AltGraph') === true) return { kind: 'ignore' };
  const shortcut = shortcutOf(event);
  if (shortcut === undefined) return { kind: 'keep' };
  return isAllowedShortcut(shortcut) ? { kind: 'store', shortcut } : { kind: 'conflict' };
}

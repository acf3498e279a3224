// The user's own shortcut for the immersive view, and which combinations it may not take.

export const DEFAULT_IMMERSIVE_SHORTCUT = 'Mod+Shift+KeyF';

const SHORTCUT = /^(Mod\+)?(Alt\+)?(Shift\+)?(Key[A-Z]|Digit[0-9]|F(?:[1-9]|1[0-2]))$/;
// Keys whose Mod and Mod+Shift forms the editor or the browser already use.
const MOD_TAKEN = new Set('ACDGNOPQRSTVWXYZ');
const MOD_SHIFT_TAKEN = new Set('GNQRTWZ');
const RESERVED = new Set(['F5', 'F12', 'Mod+F4']);

export function isAllowedShortcut(text: string): boolean {
  const match = SHORTCUT.exec(text);
  if (!match) return false;
  const mod = match[1] !== undefined;
  const alt = match[2] !== undefined;
  const shift = match[3] !== undefined;
  const code = match[4] as string;
  const functionKey = code.startsWith('F');
  if (!functionKey && !mod && !alt) return false;
  if (alt && functionKey) return false;
  if (code.startsWith('Key') && mod && !alt) {
    const letter = code.slice(3);
    if (MOD_TAKEN.has(letter) && (!shift || MOD_SHIFT_TAKEN.has(letter))) return false;
  }
  return !RESERVED.has(text);
}

/** Apple systems by the browser's platform name. */
export function isApplePlatform(platform: string = globalThis.navigator?.platform ?? ''): boolean {
  return /Mac|iPhone|iPad|iPod/.test(platform);
}

/** A shortcut text in the platform's notation, e.g. "Ctrl + Shift + F" or "⌘ + Shift + F". */
export function formatShortcut(text: string, apple: boolean = isApplePlatform()): string {
  return text
    .split('+')
    .map((part) => {
      if (part === 'Mod') return apple ? '⌘' : 'Ctrl';
      return part.replace(/^(Key|Digit)(?=.)/, '');
    })
    .join(' + ');
}

/** The parts of a key event the shortcut rules read; a DOM KeyboardEvent fits. */
export interface ShortcutKeyEvent {
  readonly key: string;
  readonly code: string;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
  readonly repeat?: boolean;
  readonly isComposing?: boolean;
  getModifierState?(key: string): boolean;
}

const SHORTCUT_CODE = /^(Key[A-Z]|Digit[0-9]|F(?:[1-9]|1[0-2]))$/;

// The physical code wins so that a shortcut keeps working under another keyboard layout; a
// synthetic or unusual event without one falls back to the character.
function shortcutCodeOf(event: ShortcutKeyEvent): string {
  if (SHORTCUT_CODE.test(event.code)) return event.code;
  const { key } = event;
  if (/^[a-zA-Z]$/.test(key)) return `Key${key.toUpperCase()}`;
  if (/^[0-9]$/.test(key)) return `Digit${key}`;
  return key;
}

/** The shortcut text a key press makes, e.g. "Mod+Shift+KeyF"; none for keys a shortcut cannot use. */
export function shortcutOf(event: ShortcutKeyEvent): string | undefined {
  const code = shortcutCodeOf(event);
  if (!SHORTCUT_CODE.test(code)) return undefined;
  const parts: string[] = [];
  if (event.ctrlKey || event.metaKey) parts.push('Mod');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  parts.push(code);
  return parts.join('+');
}

export function matchesShortcut(event: ShortcutKeyEvent, text: string): boolean {
  if (event.repeat === true || event.isComposing === true) return false;
  if (event.getModifierState?.('AltGraph') === true) return false;
  return shortcutOf(event) === text;
}

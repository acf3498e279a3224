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

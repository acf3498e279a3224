import { describe, expect, it } from 'vitest';
import {
  DEFAULT_IMMERSIVE_SHORTCUT,
  formatShortcut,
  isAllowedShortcut,
  isApplePlatform,
  matchesShortcut,
  shortcutOf,
  type ShortcutKeyEvent,
} from './shortcuts';

describe('isAllowedShortcut', () => {
  it.each([
    [DEFAULT_IMMERSIVE_SHORTCUT, true],
    ['Mod+KeyB', true],
    ['Alt+KeyK', true],
    ['F2', true],
    ['Shift+F3', true],
    ['Mod+Shift+KeyS', true],
    ['Mod+Alt+KeyS', true],
    ['Mod+Digit1', true],
    ['Mod+F5', true],
    ['KeyF', false],
    ['Shift+Digit2', false],
    ['Mod+KeyS', false],
    ['Mod+KeyZ', false],
    ['Mod+Shift+KeyZ', false],
    ['Mod+Shift+KeyW', false],
    ['Alt+F4', false],
    ['Mod+Alt+F1', false],
    ['F5', false],
    ['F12', false],
    ['Mod+F4', false],
    ['Shift+Mod+KeyF', false],
    ['Mod+Shift+keyF', false],
    ['Mod+F13', false],
    ['Mod+Space', false],
    ['', false],
  ])('%s: %s', (text, allowed) => {
    expect(isAllowedShortcut(text)).toBe(allowed);
  });
});

describe('formatShortcut', () => {
  it.each([
    ['Mod+Shift+KeyF', false, 'Ctrl + Shift + F'],
    ['Mod+Shift+KeyF', true, '⌘ + Shift + F'],
    ['Mod+Alt+Digit1', false, 'Ctrl + Alt + 1'],
    ['Shift+F3', true, 'Shift + F3'],
    ['Mod+KeyB', true, '⌘ + B'],
  ])('%s on an Apple system: %s → %s', (text, apple, shown) => {
    expect(formatShortcut(text, apple)).toBe(shown);
  });

  it.each([
    ['MacIntel', true],
    ['iPhone', true],
    ['iPad', true],
    ['iPod touch', true],
    ['Win32', false],
    ['Linux x86_64', false],
    ['', false],
  ])('recognises %j as Apple: %s', (platform, apple) => {
    expect(isApplePlatform(platform)).toBe(apple);
  });
});

function press(key: string, code: string, mods: Partial<ShortcutKeyEvent> = {}): ShortcutKeyEvent {
  return { key, code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods };
}

describe('shortcutOf', () => {
  it.each([
    ['the physical code under another layout', press('а', 'KeyF', { ctrlKey: true, shiftKey: true }), 'Mod+Shift+KeyF'],
    ['Meta counts as Mod', press('f', 'KeyF', { metaKey: true }), 'Mod+KeyF'],
    ['modifier order is fixed', press('K', 'KeyK', { shiftKey: true, altKey: true, ctrlKey: true }), 'Mod+Alt+Shift+KeyK'],
    ['a letter without a usable code', press('q', ''), 'KeyQ'],
    ['a digit without a usable code', press('7', 'Numpad7', { altKey: true }), 'Alt+Digit7'],
    ['a function key', press('F3', 'F3', { shiftKey: true }), 'Shift+F3'],
    ['a function key by its name', press('F11', 'Unidentified'), 'F11'],
    ['space is no shortcut key', press(' ', 'Space', { ctrlKey: true }), undefined],
    ['a bracket is no shortcut key', press(']', 'BracketRight', { ctrlKey: true }), undefined],
    ['F13 is out of range', press('F13', 'F13'), undefined],
  ])('%s', (_name, event, expected) => {
    expect(shortcutOf(event)).toBe(expected);
  });
});

describe('matchesShortcut', () => {
  const ctrlShiftF = press('F', 'KeyF', { ctrlKey: true, shiftKey: true });
  it.each([
    ['a plain press', ctrlShiftF, true],
    ['an auto-repeat', { ...ctrlShiftF, repeat: true }, false],
    ['during a composition', { ...ctrlShiftF, isComposing: true }, false],
    ['with AltGr held', { ...ctrlShiftF, getModifierState: (key: string) => key === 'AltGraph' }, false],
    ['without Shift', press('f', 'KeyF', { ctrlKey: true }), false],
  ])('%s', (_name, event, expected) => {
    expect(matchesShortcut(event, DEFAULT_IMMERSIVE_SHORTCUT)).toBe(expected);
  });
});

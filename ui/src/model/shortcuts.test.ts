import { describe, expect, it } from 'vitest';
import { DEFAULT_IMMERSIVE_SHORTCUT, formatShortcut, isAllowedShortcut, isApplePlatform } from './shortcuts';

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

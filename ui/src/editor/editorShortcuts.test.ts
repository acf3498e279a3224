import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_IMMERSIVE_SHORTCUT } from '../model/shortcuts';
import {
  editorKeyCommand,
  focusKindOf,
  immersiveShortcutApplies,
  installEditorShortcuts,
  pasteActionFor,
  type EditorKeyConditions,
  type EditorShortcutHandlers,
} from './editorShortcuts';

const READY: EditorKeyConditions = {
  switching: false,
  localDesktopView: false,
  dialogOpen: false,
  contextMenuOpen: false,
  immersive: false,
  canvasOpen: true,
  hasSelection: true,
  textSelected: false,
  desktop: true,
};

interface KeyInit {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
  isComposing?: boolean;
}

function key(init: KeyInit) {
  return { code: '', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...init };
}

describe('editorKeyCommand', () => {
  it.each([
    ['Ctrl+Z', key({ key: 'z', ctrlKey: true }), 'undo'],
    ['Ctrl+Shift+Z (key reported upper-case)', key({ key: 'Z', ctrlKey: true, shiftKey: true }), 'redo'],
    ['Meta+Y', key({ key: 'y', metaKey: true }), 'redo'],
    ['Ctrl+S', key({ key: 's', ctrlKey: true }), 'saveNow'],
    ['Ctrl+A', key({ key: 'A', ctrlKey: true }), 'selectAll'],
    ['Ctrl+G', key({ key: 'g', ctrlKey: true }), 'group'],
    ['Ctrl+Shift+G', key({ key: 'G', ctrlKey: true, shiftKey: true }), 'ungroup'],
    ['Ctrl+D', key({ key: 'd', ctrlKey: true }), 'duplicate'],
    ['Ctrl+]', key({ key: ']', code: 'BracketRight', ctrlKey: true }), 'bringForward'],
    ['Ctrl+Shift+] as "}"', key({ key: '}', ctrlKey: true, shiftKey: true }), 'bringToFront'],
    ['Ctrl+Shift+] by code only', key({ key: 'Dead', code: 'BracketRight', ctrlKey: true, shiftKey: true }), 'bringToFront'],
    ['Ctrl+[', key({ key: '[', ctrlKey: true }), 'sendBackward'],
    ['Ctrl+Shift+[ as "{"', key({ key: '{', ctrlKey: true, shiftKey: true }), 'sendToBack'],
    ['Ctrl+[ by code only', key({ key: 'ü', code: 'BracketLeft', ctrlKey: true }), 'sendBackward'],
    ['Delete', key({ key: 'Delete' }), 'deleteSelection'],
    ['Backspace', key({ key: 'Backspace' }), 'deleteSelection'],
    ['Escape', key({ key: 'Escape' }), 'escape'],
    ['V', key({ key: 'v' }), 'selectTool'],
    ['H', key({ key: 'H', shiftKey: true }), 'handTool'],
    ['N', key({ key: 'n' }), 'textTool'],
    ['T', key({ key: 't' }), 'textTool'],
    ['R', key({ key: 'r' }), 'rectangleTool'],
    ['Shift+R', key({ key: 'R', shiftKey: true }), 'rectangleTool'],
    ['A', key({ key: 'a' }), 'arrowTool'],
    ['F', key({ key: 'f' }), 'fitView'],
    ['Ctrl+C', key({ key: 'c', ctrlKey: true }), 'copySelection'],
    ['Ctrl+V on the desktop', key({ key: 'v', ctrlKey: true }), 'pasteClipboard'],
  ])('%s runs its command', (_name, event, command) => {
    expect(editorKeyCommand(event, 'none', READY)?.command).toBe(command);
  });

  it.each([
    ['Ctrl+R is the browser reload, not the rectangle tool', key({ key: 'r', ctrlKey: true })],
    ['Meta+F', key({ key: 'f', metaKey: true })],
    ['Ctrl+] with nothing selected', key({ key: ']', ctrlKey: true }), { hasSelection: false }],
    ['Ctrl+C with nothing selected', key({ key: 'c', ctrlKey: true }), { hasSelection: false }],
    ['Ctrl+C with document text selected', key({ key: 'c', ctrlKey: true }), { textSelected: true }],
    ['Ctrl+C in immersive mode', key({ key: 'c', ctrlKey: true }), { immersive: true }],
    ['Ctrl+V in the browser (the paste event reads it)', key({ key: 'v', ctrlKey: true }), { desktop: false }],
    ['Ctrl+V without a canvas', key({ key: 'v', ctrlKey: true }), { canvasOpen: false }],
    ['Ctrl+Z with a dialog open', key({ key: 'z', ctrlKey: true }), { dialogOpen: true }],
    ['Delete with a context menu open', key({ key: 'Delete' }), { contextMenuOpen: true }],
    ['R in immersive mode', key({ key: 'r' }), { immersive: true }],
    ['Ctrl+S without a canvas', key({ key: 's', ctrlKey: true }), { canvasOpen: false }],
    ['Ctrl+Z while switching', key({ key: 'z', ctrlKey: true }), { switching: true }],
    ['Ctrl+C in the local desktop view', key({ key: 'c', ctrlKey: true }), { localDesktopView: true }],
    ['a key of a text composition', key({ key: 'a', isComposing: true })],
  ])('%s runs nothing', (_name, event, changes: Partial<EditorKeyConditions> = {}) => {
    expect(editorKeyCommand(event, 'none', { ...READY, ...changes })).toBeUndefined();
  });

  it.each([
    ['field', 'Backspace', false],
    ['editable', 'Delete', false],
    ['media', 'f', false],
    ['dialog', 'Escape', false],
    ['none', 'Backspace', true],
  ] as const)('focus %s with %s: handled %s', (focus, pressed, handled) => {
    expect(editorKeyCommand(key({ key: pressed }), focus, READY) !== undefined).toBe(handled);
  });

  it('copy is refused in a field but allowed on media; paste is refused in an editable element', () => {
    const copy = key({ key: 'c', ctrlKey: true });
    expect(editorKeyCommand(copy, 'field', READY)).toBeUndefined();
    expect(editorKeyCommand(copy, 'media', READY)?.command).toBe('copySelection');
    expect(editorKeyCommand(key({ key: 'v', ctrlKey: true }), 'editable', READY)).toBeUndefined();
  });

  it('command keys cancel the default action, tool letters and Escape keep it', () => {
    expect(editorKeyCommand(key({ key: 's', ctrlKey: true }), 'none', READY)?.preventDefault).toBe(true);
    expect(editorKeyCommand(key({ key: 'Backspace' }), 'none', READY)?.preventDefault).toBe(true);
    expect(editorKeyCommand(key({ key: 'r' }), 'none', READY)?.preventDefault).toBe(false);
    expect(editorKeyCommand(key({ key: 'Escape' }), 'none', READY)?.preventDefault).toBe(false);
  });
});

describe('immersiveShortcutApplies', () => {
  const ctrlShiftF = key({ key: 'F', code: 'KeyF', ctrlKey: true, shiftKey: true });
  it.each([
    ['on the canvas', 'none', {}, true],
    ['in immersive mode (to leave it)', 'none', { immersive: true }, true],
    ['on a video', 'media', {}, true],
    ['with a dialog open', 'none', { dialogOpen: true }, false],
    ['with focus in a dialog', 'dialog', {}, false],
    ['while typing in a note editor', 'editable', {}, false],
    ['in the search field', 'field', {}, false],
    ['with a context menu open', 'none', { contextMenuOpen: true }, false],
    ['without a canvas', 'none', { canvasOpen: false }, false],
    ['while switching', 'none', { switching: true }, false],
    ['in the local desktop view', 'none', { localDesktopView: true }, false],
  ] as const)('%s: %s', (_name, focus, changes, applies) => {
    expect(immersiveShortcutApplies(ctrlShiftF, DEFAULT_IMMERSIVE_SHORTCUT, focus, { ...READY, ...changes })).toBe(applies);
  });
});

describe('pasteActionFor', () => {
  it.each([
    ['desktop canvas', 'none', {}, 'systemClipboard'],
    ['desktop immersive', 'none', { immersive: true }, undefined],
    ['desktop with a context menu', 'none', { contextMenuOpen: true }, undefined],
    ['desktop without a canvas', 'none', { canvasOpen: false }, undefined],
    ['browser', 'none', { desktop: false }, 'eventData'],
    ['browser with a dialog', 'none', { desktop: false, dialogOpen: true }, undefined],
    ['browser in a field', 'field', { desktop: false }, undefined],
    ['browser in a note editor', 'editable', { desktop: false }, undefined],
    ['browser while switching', 'none', { desktop: false, switching: true }, undefined],
    ['desktop local view', 'none', { localDesktopView: true }, undefined],
  ] as const)('%s', (_name, focus, changes, action) => {
    expect(pasteActionFor(focus, { ...READY, ...changes })).toBe(action);
  });
});

describe('focusKindOf', () => {
  it('sees a field or note editor inside a dialog as the field, a button inside a dialog as the dialog', () => {
    document.body.innerHTML = `
      <div role="dialog"><input id="title"><div contenteditable="true"><b id="bold">x</b></div><button id="ok"></button></div>
      <video id="clip"></video><div id="board"></div>`;
    const at = (id: string) => focusKindOf(document.getElementById(id));
    expect([at('title'), at('bold'), at('ok'), at('clip'), at('board')]).toEqual(['field', 'editable', 'dialog', 'media', 'none']);
    expect(focusKindOf(window)).toBe('none');
  });
});

describe('installEditorShortcuts on a page', () => {
  let remove: () => void;
  let handlers: EditorShortcutHandlers;
  let dialogOpen: boolean;

  beforeEach(() => {
    dialogOpen = false;
    document.body.innerHTML = `
      <input id="search" value="cats">
      <div id="board" tabindex="0"><div class="note"><h1 id="heading">Cats and dogs</h1></div></div>
      <div id="editor" role="dialog"><div id="note" contenteditable="true">text</div></div>`;
    handlers = {
      conditions: () => ({ ...READY, dialogOpen }),
      immersiveShortcut: () => DEFAULT_IMMERSIVE_SHORTCUT,
      run: vi.fn<EditorShortcutHandlers['run']>(),
      toggleImmersive: vi.fn<EditorShortcutHandlers['toggleImmersive']>(),
      paste: vi.fn<EditorShortcutHandlers['paste']>(),
    };
    remove = installEditorShortcuts(window, handlers);
  });
  afterEach(() => {
    remove();
    window.getSelection()?.removeAllRanges();
  });

  const pressOn = (id: string, init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    document.getElementById(id)?.dispatchEvent(event);
    return event;
  };

  it('Ctrl+C with text of a note heading selected leaves the copy to the browser', () => {
    const range = document.createRange();
    range.selectNodeContents(document.getElementById('heading') as HTMLElement);
    window.getSelection()?.addRange(range);
    const event = pressOn('board', { key: 'c', ctrlKey: true });
    expect(handlers.run).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(false);

    window.getSelection()?.removeAllRanges();
    const second = pressOn('board', { key: 'c', ctrlKey: true });
    expect(handlers.run).toHaveBeenCalledWith('copySelection');
    expect(second.defaultPrevented).toBe(true);
  });

  it('Backspace edits the search field but deletes the selection on the canvas', () => {
    const inField = pressOn('search', { key: 'Backspace' });
    expect(inField.defaultPrevented).toBe(false);
    expect(handlers.run).not.toHaveBeenCalled();
    pressOn('board', { key: 'Backspace' });
    expect(handlers.run).toHaveBeenCalledWith('deleteSelection');
  });

  it('a key another control already consumed runs no command', () => {
    const board = document.getElementById('board') as HTMLElement;
    const consume = (event: Event) => event.preventDefault();
    board.addEventListener('keydown', consume);
    pressOn('board', { key: 'Delete' });
    board.removeEventListener('keydown', consume);
    expect(handlers.run).not.toHaveBeenCalled();
  });

  it('the immersive shortcut fires on the canvas, not in a note editor or with a dialog open, and goes no further', () => {
    const below = vi.fn();
    document.getElementById('board')?.addEventListener('keydown', below);
    const shortcut = { key: 'F', code: 'KeyF', ctrlKey: true, shiftKey: true };
    const fired = pressOn('board', shortcut);
    expect(handlers.toggleImmersive).toHaveBeenCalledTimes(1);
    expect(fired.defaultPrevented).toBe(true);
    expect(below).not.toHaveBeenCalled();

    pressOn('note', shortcut);
    dialogOpen = true;
    pressOn('board', shortcut);
    expect(handlers.toggleImmersive).toHaveBeenCalledTimes(1);
  });

  it('a paste on the canvas is taken, a paste in the search field is left alone', () => {
    const onCanvas = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
    document.getElementById('board')?.dispatchEvent(onCanvas);
    const inField = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
    document.getElementById('search')?.dispatchEvent(inField);
    expect(handlers.paste).toHaveBeenCalledTimes(1);
    expect(handlers.paste).toHaveBeenCalledWith('systemClipboard', onCanvas);
    expect(onCanvas.defaultPrevented).toBe(true);
    expect(inField.defaultPrevented).toBe(false);
  });

  it('removal takes every listener away', () => {
    remove();
    pressOn('board', { key: 'Delete' });
    pressOn('board', { key: 'F', code: 'KeyF', ctrlKey: true, shiftKey: true });
    expect(handlers.run).not.toHaveBeenCalled();
    expect(handlers.toggleImmersive).not.toHaveBeenCalled();
  });
});

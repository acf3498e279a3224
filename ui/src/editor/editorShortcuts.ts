// The editor's keyboard: which command a key press runs under the shell's current conditions,
// the user's immersive shortcut, and what a paste event does. The decisions are pure; the
// installer only reads the page (focus, text selection) and calls back.

import { useEffect, useRef } from 'react';
import { matchesShortcut, type ShortcutKeyEvent } from '../model/shortcuts';

export type EditorKeyCommand =
  | 'copySelection'
  | 'pasteClipboard'
  | 'undo'
  | 'redo'
  | 'saveNow'
  | 'selectAll'
  | 'group'
  | 'ungroup'
  | 'duplicate'
  | 'bringForward'
  | 'bringToFront'
  | 'sendBackward'
  | 'sendToBack'
  | 'deleteSelection'
  | 'escape'
  | 'selectTool'
  | 'handTool'
  | 'textTool'
  | 'rectangleTool'
  | 'arrowTool'
  | 'fitView';

/** What the shell knows at the moment of a key press or paste. */
export interface EditorKeyConditions {
  readonly switching: boolean;
  readonly localDesktopView: boolean;
  readonly dialogOpen: boolean;
  readonly contextMenuOpen: boolean;
  readonly immersive: boolean;
  readonly canvasOpen: boolean;
  readonly hasSelection: boolean;
  /** Some text of the document is selected (the user means to copy that text). */
  readonly textSelected: boolean;
  readonly desktop: boolean;
}

/** Where the key press or paste lands: the order matters, a field inside a dialog is a field. */
export type FocusKind = 'none' | 'field' | 'editable' | 'media' | 'dialog';

export function focusKindOf(target: EventTarget | null): FocusKind {
  if (typeof Element === 'undefined' || !(target instanceof Element)) return 'none';
  if (target.closest('input, textarea, select')) return 'field';
  if (target.closest('[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]')) return 'editable';
  if (target.closest('audio, video')) return 'media';
  if (target.closest('[role="dialog"], dialog')) return 'dialog';
  return 'none';
}

export interface KeyDecision {
  readonly command: EditorKeyCommand;
  /** Command keys take the key from the browser (Ctrl+S must not open a save dialog). */
  readonly preventDefault: boolean;
}

type EditorKeyEvent = ShortcutKeyEvent;

const LETTER_TOOLS: Readonly<Record<string, EditorKeyCommand>> = {
  v: 'selectTool',
  h: 'handTool',
  n: 'textTool',
  t: 'textTool',
  r: 'rectangleTool',
  a: 'arrowTool',
  f: 'fitView',
};

function isRightBracket(event: EditorKeyEvent): boolean {
  return event.key === ']' || event.key === '}' || event.code === 'BracketRight';
}

function isLeftBracket(event: EditorKeyEvent): boolean {
  return event.key === '[' || event.key === '{' || event.code === 'BracketLeft';
}

function copyAllowed(focus: FocusKind, c: EditorKeyConditions): boolean {
  return (
    !c.dialogOpen &&
    !c.contextMenuOpen &&
    !c.immersive &&
    focus !== 'field' &&
    focus !== 'editable' &&
    c.hasSelection &&
    !c.textSelected
  );
}

function pasteKeyAllowed(focus: FocusKind, c: EditorKeyConditions): boolean {
  return c.desktop && !c.dialogOpen && !c.contextMenuOpen && !c.immersive && focus !== 'field' && focus !== 'editable' && c.canvasOpen;
}

function generalAllowed(focus: FocusKind, c: EditorKeyConditions): boolean {
  return !c.dialogOpen && !c.contextMenuOpen && focus === 'none' && c.canvasOpen && !c.immersive;
}

function modCommand(event: EditorKeyEvent, c: EditorKeyConditions): EditorKeyCommand | undefined {
  const letter = event.key.length === 1 ? event.key.toLowerCase() : '';
  if (letter === 'z') return event.shiftKey ? 'redo' : 'undo';
  if (letter === 'y') return 'redo';
  if (letter === 's') return 'saveNow';
  if (letter === 'a') return 'selectAll';
  if (letter === 'g') return event.shiftKey ? 'ungroup' : 'group';
  if (letter === 'd') return 'duplicate';
  if (!c.hasSelection) return undefined;
  if (isRightBracket(event)) return event.shiftKey ? 'bringToFront' : 'bringForward';
  if (isLeftBracket(event)) return event.shiftKey ? 'sendToBack' : 'sendBackward';
  return undefined;
}

function plainCommand(event: EditorKeyEvent): EditorKeyCommand | undefined {
  if (event.key === 'Delete' || event.key === 'Backspace') return 'deleteSelection';
  if (event.key === 'Escape') return 'escape';
  if (event.key.length !== 1) return undefined;
  return LETTER_TOOLS[event.key.toLowerCase()];
}

/** The editor command a key-down runs, or none (the key then keeps its default action). */
export function editorKeyCommand(event: EditorKeyEvent, focus: FocusKind, c: EditorKeyConditions): KeyDecision | undefined {
  if (c.switching || c.localDesktopView || event.isComposing === true) return undefined;
  const mod = event.ctrlKey || event.metaKey;
  const letter = event.key.length === 1 ? event.key.toLowerCase() : '';
  if (mod && letter === 'c') {
    return copyAllowed(focus, c) ? { command: 'copySelection', preventDefault: true } : undefined;
  }
  if (mod && letter === 'v') {
    return pasteKeyAllowed(focus, c) ? { command: 'pasteClipboard', preventDefault: true } : undefined;
  }
  if (!generalAllowed(focus, c)) return undefined;
  if (mod) {
    const command = modCommand(event, c);
    return command === undefined ? undefined : { command, preventDefault: true };
  }
  const command = plainCommand(event);
  if (command === undefined) return undefined;
  return { command, preventDefault: command === 'deleteSelection' };
}

/** Whether the user's immersive shortcut toggles immersive mode for this key-down. */
export function immersiveShortcutApplies(
  event: EditorKeyEvent,
  shortcut: string,
  focus: FocusKind,
  c: EditorKeyConditions,
): boolean {
  if (c.switching || c.localDesktopView || c.dialogOpen || c.contextMenuOpen || !c.canvasOpen) return false;
  if (focus === 'field' || focus === 'editable' || focus === 'dialog') return false;
  return matchesShortcut(event, shortcut);
}

/** "systemClipboard": the desktop reads the system clipboard; "eventData": the browser reads the event. */
export type PasteAction = 'systemClipboard' | 'eventData';

export function pasteActionFor(focus: FocusKind, c: EditorKeyConditions): PasteAction | undefined {
  if (c.switching || c.localDesktopView || c.dialogOpen || focus === 'field' || focus === 'editable') return undefined;
  if (!c.desktop) return 'eventData';
  return !c.immersive && !c.contextMenuOpen && c.canvasOpen ? 'systemClipboard' : undefined;
}

export interface EditorShortcutHandlers {
  /** The shell's conditions; the installer adds the text selection it reads itself. */
  readonly conditions: () => Omit<EditorKeyConditions, 'textSelected'>;
  readonly immersiveShortcut: () => string;
  readonly run: (command: EditorKeyCommand) => void;
  readonly toggleImmersive: () => void;
  readonly paste: (action: PasteAction, event: ClipboardEvent) => void;
}

function documentHasTextSelection(view: Window): boolean {
  const selection = view.getSelection();
  return selection !== null && !selection.isCollapsed && selection.toString() !== '';
}

/** Installs the three window listeners; returns their removal. */
export function installEditorShortcuts(view: Window, handlers: EditorShortcutHandlers): () => void {
  const conditionsNow = (): EditorKeyConditions => ({ ...handlers.conditions(), textSelected: documentHasTextSelection(view) });
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.defaultPrevented) return;
    const decision = editorKeyCommand(event, focusKindOf(event.target), conditionsNow());
    if (decision === undefined) return;
    if (decision.preventDefault) event.preventDefault();
    handlers.run(decision.command);
  };
  // The capture phase, so that a control below (the board, a button) cannot take the user's
  // shortcut first; the key then goes no further.
  const onImmersiveKey = (event: KeyboardEvent) => {
    if (!immersiveShortcutApplies(event, handlers.immersiveShortcut(), focusKindOf(event.target), conditionsNow())) return;
    event.preventDefault();
    event.stopPropagation();
    handlers.toggleImmersive();
  };
  const onPaste = (event: ClipboardEvent) => {
    const action = pasteActionFor(focusKindOf(event.target), conditionsNow());
    if (action === undefined) return;
    event.preventDefault();
    handlers.paste(action, event);
  };
  view.addEventListener('keydown', onKeyDown);
  view.addEventListener('keydown', onImmersiveKey, true);
  view.addEventListener('paste', onPaste);
  return () => {
    view.removeEventListener('keydown', onKeyDown);
    view.removeEventListener('keydown', onImmersiveKey, true);
    view.removeEventListener('paste', onPaste);
  };
}

/** The shell's hook: listeners installed once, always calling the latest handlers. */
export function useEditorShortcuts(handlers: EditorShortcutHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(
    () =>
      installEditorShortcuts(window, {
        conditions: () => latest.current.conditions(),
        immersiveShortcut: () => latest.current.immersiveShortcut(),
        run: (command) => latest.current.run(command),
        toggleImmersive: () => latest.current.toggleImmersive(),
        paste: (action, event) => latest.current.paste(action, event),
      }),
    [],
  );
}

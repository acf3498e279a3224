// The rich text field's own undo stack. Typing of one kind merges into one step
// while it comes quickly; white space, a pause, a click or a navigation key ends
// the step, so undo goes back a word at a time.

import { sameFormat, type RichTextValue } from '../model/richText.ts';

export interface EditorState {
  readonly value: RichTextValue;
  readonly start: number;
  readonly end: number;
}

export type InputKind = 'insert' | 'delete' | 'action';

interface TypingRun {
  readonly kind: 'insert' | 'delete';
  readonly at: number;
  readonly open: boolean;
}

export const HISTORY_LIMITS = Object.freeze({ entries: 200, units: 8_000_000, mergeMs: 1000 } as const);

const INSERT_TYPES = new Set(['insertText', 'insertCompositionText', 'insertReplacementText']);

export function inputKindOf(inputType: string): InputKind {
  if (INSERT_TYPES.has(inputType)) return 'insert';
  if (inputType.startsWith('delete') && inputType !== 'deleteByCut' && inputType !== 'deleteByDrag') return 'delete';
  return 'action';
}

/** Typing a white-space character closes the typing run: the next word is a new step. */
export function closesTypingRun(data: string | null | undefined): boolean {
  return data !== null && data !== undefined && /\s/.test(data);
}

/** Same content and same runs. */
export function sameValue(a: RichTextValue, b: RichTextValue): boolean {
  if (a.content !== b.content || a.textRuns.length !== b.textRuns.length) return false;
  return a.textRuns.every((run, i) => {
    const other = b.textRuns[i];
    return other !== undefined && run.text === other.text && sameFormat(run, other);
  });
}

function unitsOf(state: EditorState): number {
  return state.value.content.length;
}

export class TypingHistory {
  current: EditorState;
  readonly past: EditorState[] = [];
  readonly future: EditorState[] = [];
  typing: TypingRun | undefined;
  private storedUnits = 0;
  private composing = false;

  constructor(
    initial: EditorState,
    private readonly clock: () => number = Date.now,
  ) {
    this.current = initial;
  }

  get composingText(): boolean {
    return this.composing;
  }

  private continuesTyping(kind: InputKind, now: number): boolean {
    const run = this.typing;
    return kind !== 'action' && run !== undefined && run.open && run.kind === kind && now - run.at <= HISTORY_LIMITS.mergeMs;
  }

  /** Before an input: a new step starts from the caret as it was, not as the typing left it. */
  beforeInput(kind: InputKind, start: number, end: number): void {
    if (this.composing || this.continuesTyping(kind, this.clock())) return;
    this.current = { ...this.current, start, end };
  }

  record(state: EditorState, kind: InputKind, close = false): void {
    if (this.composing) return;
    if (sameValue(state.value, this.current.value)) {
      this.current = { ...this.current, start: state.start, end: state.end };
      return;
    }
    const now = this.clock();
    // The future goes first so that it cannot push real steps out of the past.
    this.clearFuture();
    if (!this.continuesTyping(kind, now)) this.pushPast(this.current);
    this.current = state;
    this.typing = kind === 'action' ? undefined : { kind, at: now, open: !close };
  }

  /** Composition (an input method) is shown as it goes but recorded once, as an insert, at its end. */
  startComposition(): void {
    this.composing = true;
  }

  endComposition(state: EditorState): void {
    this.composing = false;
    this.record(state, 'insert');
  }

  /** A click or a navigation key. */
  endTyping(): void {
    this.typing = undefined;
  }

  undo(): EditorState | undefined {
    return this.swap(this.past, this.future);
  }

  redo(): EditorState | undefined {
    return this.swap(this.future, this.past);
  }

  private swap(from: EditorState[], to: EditorState[]): EditorState | undefined {
    const next = from.pop();
    this.typing = undefined;
    if (next === undefined) return undefined;
    to.push(this.current);
    this.current = next;
    // The current state is not counted: past and future hold what undo keeps.
    this.storedUnits += unitsOf(to[to.length - 1] as EditorState) - unitsOf(next);
    return next;
  }

  private pushPast(state: EditorState): void {
    this.past.push(state);
    this.storedUnits += unitsOf(state);
    while (
      this.past.length > 1 &&
      (this.past.length > HISTORY_LIMITS.entries || this.storedUnits > HISTORY_LIMITS.units)
    ) {
      this.storedUnits -= unitsOf(this.past.shift() as EditorState);
    }
  }

  private clearFuture(): void {
    for (const state of this.future) this.storedUnits -= unitsOf(state);
    this.future.length = 0;
  }
}

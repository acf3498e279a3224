// The rich text field of the item editor: a format bar over an editable area that
// keeps its own typing history.
//
// The area is left to the engine for ordinary typing and read back with htmlToRuns
// after each input. Nothing foreign ever reaches it as markup: paste inserts plain
// text, drops are refused, and every other markup-inserting input is cancelled and
// replaced by its plain text (the markup rules in model/richText.ts).

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { translate } from '../frame/i18n/translate.ts';
import {
  applyTextEdits,
  DEFAULT_HIGHLIGHT,
  formatRange,
  hasListMarkers,
  listBackspace,
  listEnter,
  normalizeRuns,
  renumberLists,
  runsInRange,
  runsOf,
  toggleListKind,
  type ListKind,
  type RichTextValue,
} from '../model/richText.ts';
import { formatShortcut, isApplePlatform } from '../model/shortcuts.ts';
import { LIMITS, truncateToBytes, utf8Length } from '../model/textLimits.ts';
import type { TextRun } from '../model/types.ts';
import { EditorReader } from './editorBlocks.ts';
import type { ContentSelection } from './editorSelection.ts';
import {
  caretFormatOf,
  clipboardPlainText,
  markupInputOf,
  NAVIGATION_KEYS,
  NO_FORMAT,
  plainTextOfInput,
  SPELL_CHECK_LIMIT,
  type CaretFormat,
} from './fieldInput.ts';
import { closesTypingRun, inputKindOf, sameValue, TypingHistory, type EditorState, type InputKind } from './typingHistory.ts';
import type { LucideIcon } from 'lucide-react';
import Bold from 'lucide-react/icons/bold';
import CircleDot from 'lucide-react/icons/circle-dot';
import Highlighter from 'lucide-react/icons/highlighter';
import Italic from 'lucide-react/icons/italic';
import ListOrdered from 'lucide-react/icons/list-ordered';
import SquareCheck from 'lucide-react/icons/square-check';
import Strikethrough from 'lucide-react/icons/strikethrough';
import Underline from 'lucide-react/icons/underline';
import './richTextField.css';

export interface RichTextFieldProps {
  readonly value: RichTextValue;
  readonly onChange: (value: RichTextValue) => void;
  readonly fontSize: number;
  readonly onFontSizeChange: (size: number) => void;
  readonly autoFocus?: boolean;
  // A paste was cut to the content limit.
  readonly onPasteCut?: () => void;
}

export const FONT_SIZE_RANGE = Object.freeze({ min: 8, max: 200 } as const);

type MarkCommand = 'bold' | 'italic' | 'underline' | 'strikeThrough';

interface FormatButton {
  readonly name: string;
  readonly shortcut: string;
  readonly Icon: LucideIcon;
  readonly pressed: (format: CaretFormat) => boolean;
  readonly run: (field: FieldController) => void;
}

const MARK_BUTTONS: readonly FormatButton[] = [
  { name: '粗体', shortcut: 'Mod+KeyB', Icon: Bold, pressed: (f) => f.bold, run: (c) => c.toggleMark('bold') },
  { name: '斜体', shortcut: 'Mod+KeyI', Icon: Italic, pressed: (f) => f.italic, run: (c) => c.toggleMark('italic') },
  { name: '下划线', shortcut: 'Mod+KeyU', Icon: Underline, pressed: (f) => f.underline, run: (c) => c.toggleMark('underline') },
  {
    name: '删除线',
    shortcut: 'Mod+Shift+KeyX',
    Icon: Strikethrough,
    pressed: (f) => f.strike,
    run: (c) => c.toggleMark('strikeThrough'),
  },
  { name: '高亮', shortcut: 'Mod+Shift+KeyH', Icon: Highlighter, pressed: (f) => f.highlight, run: (c) => c.toggleHighlight() },
];

const LIST_BUTTONS: readonly { readonly name: string; readonly kind: ListKind; readonly Icon: LucideIcon }[] = [
  { name: '复选框', kind: 'check', Icon: SquareCheck },
  { name: '单选按钮', kind: 'radio', Icon: CircleDot },
  { name: '数字编号', kind: 'number', Icon: ListOrdered },
];

function toggledHighlight(runs: readonly TextRun[]): (run: TextRun) => TextRun {
  const allHighlighted = runs.length > 0 && runs.every((run) => run.highlight !== undefined && run.highlight !== '');
  return (run) => {
    const { highlight: _dropped, ...rest } = run;
    return allHighlighted ? rest : { ...rest, highlight: DEFAULT_HIGHLIGHT };
  };
}

/**
 * The field's behaviour over its area, apart from React: one instance per mounted
 * field. It owns the history and reports through the callbacks it is given.
 */
class FieldController {
  readonly history: TypingHistory;
  readonly reader: EditorReader;
  private composing = false;
  private ownCommand = false;

  constructor(
    private readonly area: HTMLDivElement,
    initial: RichTextValue,
    private readonly report: (value: RichTextValue) => void,
    private readonly refresh: () => void,
  ) {
    this.reader = new EditorReader(area);
    this.reader.render(runsOf(initial));
    this.history = new TypingHistory({ value: this.reader.read(), start: 0, end: 0 });
  }

  get value(): RichTextValue {
    return this.history.current.value;
  }

  selection(): ContentSelection {
    return this.reader.selection() ?? { start: this.history.current.start, end: this.history.current.end };
  }

  /** An action starts a step of its own: undo brings the caret back to where it was. */
  private actionSelection(): ContentSelection {
    const selection = this.selection();
    this.history.beforeInput('action', selection.start, selection.end);
    return selection;
  }

  // Setting the flag, even to what it is, makes some engines check the whole text again.
  updateSpellCheck(value: RichTextValue, extra = 0): void {
    const on = value.content.length + extra <= SPELL_CHECK_LIMIT;
    if (this.area.spellcheck !== on) this.area.spellcheck = on;
  }

  /** Rewrites the area from a state, places its selection, reports it. */
  apply(state: EditorState): void {
    this.updateSpellCheck(state.value);
    this.reader.render(runsOf(state.value));
    this.area.focus();
    this.reader.place(state.start, state.end);
    this.report(state.value);
    this.refresh();
  }

  private applyAction(state: EditorState): void {
    this.history.record(state, 'action');
    this.apply(state);
  }

  undo(): void {
    const state = this.history.undo();
    if (state !== undefined) this.apply(state);
  }

  redo(): void {
    const state = this.history.redo();
    if (state !== undefined) this.apply(state);
  }

  beforeInput(event: InputEvent): void {
    const type = event.inputType;
    if (type === 'historyUndo' || type === 'historyRedo') {
      event.preventDefault();
      if (type === 'historyUndo') this.undo();
      else this.redo();
      return;
    }
    const markup = markupInputOf(type);
    if (markup !== undefined) {
      event.preventDefault();
      if (markup === 'plain') this.insertPlainText(plainTextOfInput(event));
      return;
    }
    if (this.composing) return;
    const { start, end } = this.selection();
    this.history.beforeInput(inputKindOf(type), start, end);
  }

  input(event: InputEvent): void {
    if (this.ownCommand) return;
    const read = this.reader.read();
    if (event.inputType === '' || markupInputOf(event.inputType) !== undefined) {
      // An engine command run by script announces itself with no beforeinput and no input
      // type, and may have put any markup in: keep its text and marks only.
      this.history.record(this.stateAfter(read), 'action');
      this.apply(this.history.current);
      return;
    }
    if (this.composing || event.isComposing) {
      this.report(read);
      return;
    }
    const kind: InputKind = inputKindOf(event.inputType);
    const close = kind === 'insert' && closesTypingRun(event.data);
    const { start, end } = this.selection();
    const renumbered = mayHaveListMarkers(read.content) && hasListMarkers(read.content) ? renumberLists(read, start, end) : undefined;
    if (renumbered !== undefined) {
      this.history.record(renumbered, kind, close);
      this.apply(renumbered);
      return;
    }
    this.history.record({ value: read, start, end }, kind, close);
    this.updateSpellCheck(read);
    this.report(read);
    this.refresh();
  }

  private stateAfter(value: RichTextValue): EditorState {
    const { start, end } = this.selection();
    return { value, start, end };
  }

  compositionStart(): void {
    const { start, end } = this.selection();
    this.history.beforeInput('insert', start, end);
    this.history.startComposition();
    this.composing = true;
  }

  compositionEnd(): void {
    this.composing = false;
    const value = this.reader.read();
    const { start, end } = this.selection();
    this.history.endComposition({ value, start, end });
    this.report(value);
    this.refresh();
  }

  /** The paste's text cut so the content stays within its byte limit, the selection replaced. */
  pasteWithinLimit(text: string): string {
    const { start, end } = this.selection();
    const content = this.value.content;
    const rest = content.length - (end - start);
    // No UTF-16 unit takes more than three UTF-8 bytes: most pastes need no count at all.
    if ((rest + text.length) * 3 <= LIMITS.content) return text;
    const kept = utf8Length(content.slice(0, start)) + utf8Length(content.slice(end));
    return truncateToBytes(text, Math.max(0, LIMITS.content - kept));
  }

  insertPlainText(text: string): void {
    const { start, end } = this.actionSelection();
    if (text === '' && start === end) return;
    const value = applyTextEdits(this.value, [{ start, end, text }]);
    const caret = start + text.length;
    this.applyAction({ value, start: caret, end: caret });
  }

  /** Bold, italic, underline and strike go through the engine's own commands, then are read back. */
  toggleMark(command: MarkCommand): void {
    this.area.focus();
    this.actionSelection();
    this.ownCommand = true;
    try {
      this.area.ownerDocument.execCommand(command, false);
    } finally {
      this.ownCommand = false;
    }
    const value = this.reader.read();
    const { start, end } = this.selection();
    if (sameValue(value, this.value)) {
      // A collapsed caret: the engine holds the pending style for the next text.
      this.history.record({ value, start, end }, 'action');
      this.refresh();
      return;
    }
    this.applyAction({ value, start, end });
  }

  toggleHighlight(): void {
    const { start, end } = this.actionSelection();
    if (start === end) return;
    const value = formatRange(this.value, start, end, toggledHighlight(runsInRange(this.value, start, end)));
    this.applyAction({ value, start, end });
  }

  toggleList(kind: ListKind): void {
    const { start, end } = this.actionSelection();
    this.applyAction(toggleListKind(this.value, start, end, kind));
  }

  /** Enter and Backspace on list lines; true when the key was taken. */
  listKey(key: 'Enter' | 'Backspace'): boolean {
    const selection = this.reader.selection();
    if (selection === undefined || selection.start !== selection.end) return false;
    const result = key === 'Enter' ? listEnter(this.value, selection.start) : listBackspace(this.value, selection.start);
    if (result === undefined) return false;
    this.history.beforeInput('action', selection.start, selection.end);
    this.applyAction(result);
    return true;
  }

  /** Keys of the field; true when the key was taken and its default must not run. */
  keyDown(event: KeyboardEvent, apple: boolean): boolean {
    if (this.composing || event.isComposing) return false;
    if (NAVIGATION_KEYS.has(event.key)) {
      this.history.endTyping();
      return false;
    }
    const mod = apple ? event.metaKey : event.ctrlKey;
    const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
    if ((event.key === 'Enter' && plain && !event.shiftKey) || (event.key === 'Backspace' && plain && !event.shiftKey)) {
      return this.listKey(event.key);
    }
    if (!mod || event.altKey) return false;
    return this.shortcut(event.key.toLowerCase(), event.shiftKey, apple);
  }

  private shortcut(key: string, shift: boolean, apple: boolean): boolean {
    if (key === 'z') {
      if (shift) this.redo();
      else this.undo();
      return true;
    }
    if (key === 'y' && !shift && !apple) {
      this.redo();
      return true;
    }
    const marks: Readonly<Record<string, MarkCommand>> = { b: 'bold', i: 'italic', u: 'underline' };
    const mark = marks[key];
    if (!shift && mark !== undefined) {
      this.toggleMark(mark);
      return true;
    }
    if (shift && key === 'x') {
      this.toggleMark('strikeThrough');
      return true;
    }
    if (shift && key === 'h') {
      this.toggleHighlight();
      return true;
    }
    return false;
  }

  caretFormat(): CaretFormat {
    const selection = this.reader.selection();
    return caretFormatOf(this.area, this.value.content, selection?.start);
  }
}

// One scan of the text before the line-by-line check: most long notes hold no list.
const LIST_MARKER_START = /(?:^|\n)(?:[☐☑○◉] |\d{1,4}\. )/;

function mayHaveListMarkers(content: string): boolean {
  return LIST_MARKER_START.test(content);
}

// The parent may hand back what the field reported as a new object, or its runs in
// another but equivalent cut.
function sameText(given: RichTextValue, shown: RichTextValue): boolean {
  if (given.content !== shown.content) return false;
  return sameValue({ content: given.content, textRuns: normalizeRuns(runsOf(given)) }, shown);
}

function sameCaretFormat(a: CaretFormat, b: CaretFormat): boolean {
  return (
    a.bold === b.bold &&
    a.italic === b.italic &&
    a.underline === b.underline &&
    a.strike === b.strike &&
    a.highlight === b.highlight &&
    a.list === b.list
  );
}

function validFontSize(input: HTMLInputElement): number | undefined {
  const size = input.valueAsNumber;
  if (!input.validity.valid || !Number.isFinite(size)) return undefined;
  return size >= FONT_SIZE_RANGE.min && size <= FONT_SIZE_RANGE.max ? size : undefined;
}

function keepFocus(event: ReactMouseEvent): void {
  event.preventDefault();
}

function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

function FontSizeInput({ fontSize, onFontSizeChange }: Pick<RichTextFieldProps, 'fontSize' | 'onFontSizeChange'>) {
  const [text, setText] = useState(String(fontSize));
  useEffect(() => {
    setText((shown) => (Number(shown) === fontSize ? shown : String(fontSize)));
  }, [fontSize]);
  return (
    <label className="rich-text-size">
      <span>{translate('字号')}</span>
      <input
        type="number"
        min={FONT_SIZE_RANGE.min}
        max={FONT_SIZE_RANGE.max}
        step={1}
        required
        value={text}
        onChange={(event) => {
          setText(event.target.value);
          const size = validFontSize(event.target);
          if (size !== undefined) onFontSizeChange(size);
        }}
      />
    </label>
  );
}

export function RichTextField({ value, onChange, fontSize, onFontSizeChange, autoFocus = false, onPasteCut }: RichTextFieldProps) {
  const areaRef = useRef<HTMLDivElement>(null);
  const controllerRef = useRef<FieldController | null>(null);
  const reported = useRef<RichTextValue>(value);
  const onChangeRef = useLatest(onChange);
  const onPasteCutRef = useLatest(onPasteCut);
  const [format, setFormat] = useState<CaretFormat>(NO_FORMAT);
  const apple = isApplePlatform();

  const refresh = useCallback(() => {
    const controller = controllerRef.current;
    if (controller === null) return;
    const next = controller.caretFormat();
    setFormat((shown) => (sameCaretFormat(shown, next) ? shown : next));
  }, []);

  useLayoutEffect(() => {
    const area = areaRef.current as HTMLDivElement;
    const controller = new FieldController(
      area,
      reported.current,
      (next) => {
        reported.current = next;
        onChangeRef.current(next);
      },
      refresh,
    );
    controllerRef.current = controller;
    controller.updateSpellCheck(controller.value);
    if (autoFocus) {
      area.focus();
      controller.reader.place(0);
    }
    const unwire = wireArea(area, controller, apple, refresh, () => onPasteCutRef.current?.());
    return () => {
      unwire();
      controller.reader.disconnect();
    };
    // The field is set up once; later values arrive through the effect below.
  }, []);

  // A value from outside (not one this field reported, nor the same text in other runs)
  // replaces the content as one step. A layout effect, so that it runs in the same task as the
  // render: a passive one could run after a key the user pressed meanwhile, and then take a
  // parent's late copy of an earlier report for a value from outside and bring it back.
  useLayoutEffect(() => {
    const controller = controllerRef.current;
    if (controller === null || value === reported.current || sameText(value, controller.value)) return;
    reported.current = value;
    const caret = value.content.length;
    controller.history.record({ value, start: caret, end: caret }, 'action');
    controller.apply(controller.history.current);
  }, [value]);

  const run = (action: (controller: FieldController) => void) => {
    const controller = controllerRef.current;
    if (controller !== null) action(controller);
  };

  return (
    <div className="rich-text-field">
      <div className="rich-text-bar" role="toolbar" aria-label={translate('文字格式')}>
        <FontSizeInput fontSize={fontSize} onFontSizeChange={onFontSizeChange} />
        {MARK_BUTTONS.map((button) => (
          <button
            key={button.name}
            type="button"
            className="rich-text-button"
            title={`${translate(button.name)} · ${formatShortcut(button.shortcut, apple)}`}
            aria-label={translate(button.name)}
            aria-pressed={button.pressed(format)}
            onMouseDown={keepFocus}
            onClick={() => run(button.run)}
          >
            <button.Icon size={15} />
          </button>
        ))}
        {LIST_BUTTONS.map((button) => (
          <button
            key={button.kind}
            type="button"
            className="rich-text-button"
            title={translate(button.name)}
            aria-label={translate(button.name)}
            aria-pressed={format.list === button.kind}
            onMouseDown={keepFocus}
            onClick={() => run((controller) => controller.toggleList(button.kind))}
          >
            <button.Icon size={15} />
          </button>
        ))}
      </div>
      <div
        ref={areaRef}
        className="rich-text-area"
        role="textbox"
        aria-label={translate('内容')}
        aria-multiline="true"
        contentEditable
        suppressContentEditableWarning
        style={{ fontSize }}
      />
    </div>
  );
}

/** Native listeners: React's synthetic beforeinput carries no input type. */
function wireArea(
  area: HTMLDivElement,
  controller: FieldController,
  apple: boolean,
  refresh: () => void,
  pasteCut: () => void,
): () => void {
  const document = area.ownerDocument;
  let frame = 0;
  const refreshSoon = () => {
    if (frame !== 0 || document.activeElement !== area) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      refresh();
    });
  };
  const listeners: [EventTarget, string, (event: Event) => void][] = [
    [area, 'beforeinput', (event) => controller.beforeInput(event as InputEvent)],
    [area, 'input', (event) => controller.input(event as InputEvent)],
    [area, 'compositionstart', () => controller.compositionStart()],
    [area, 'compositionend', () => controller.compositionEnd()],
    [
      area,
      'keydown',
      (event) => {
        if (controller.keyDown(event as KeyboardEvent, apple)) event.preventDefault();
      },
    ],
    [area, 'mousedown', () => controller.history.endTyping()],
    [
      area,
      'paste',
      (event) => {
        event.preventDefault();
        const pasted = clipboardPlainText((event as ClipboardEvent).clipboardData);
        // Cut before it reaches the area: megabytes past the limit would only be laid out to be
        // dropped at the save, and the user sees the cut as it happens.
        const text = controller.pasteWithinLimit(pasted);
        if (text.length < pasted.length) pasteCut();
        controller.updateSpellCheck(controller.value, text.length);
        controller.insertPlainText(text);
      },
    ],
    [area, 'dragover', (event) => refuseDrop(event as DragEvent)],
    [area, 'drop', (event) => refuseDrop(event as DragEvent)],
    [document, 'selectionchange', refreshSoon],
  ];
  for (const [target, type, listener] of listeners) target.addEventListener(type, listener);
  return () => {
    cancelAnimationFrame(frame);
    for (const [target, type, listener] of listeners) target.removeEventListener(type, listener);
  };
}

function refuseDrop(event: DragEvent): void {
  event.preventDefault();
  event.stopPropagation();
  if (event.dataTransfer !== null) event.dataTransfer.dropEffect = 'none';
}

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { closesTypingRun, HISTORY_LIMITS, inputKindOf, TypingHistory, type EditorState } from './typingHistory.ts';

const state = (content: string, caret = content.length): EditorState => ({
  value: { content, textRuns: content === '' ? [] : [{ text: content }] },
  start: caret,
  end: caret,
});

function fixture(initial = '') {
  let now = 10_000;
  const history = new TypingHistory(state(initial, 0), () => now);
  // Types one character after another the way the field reports them.
  const type = (text: string, gapMs = 50) => {
    for (const char of text) {
      now += gapMs;
      const content = history.current.value.content + char;
      history.beforeInput('insert', history.current.start, history.current.end);
      history.record(state(content), 'insert', closesTypingRun(char));
    }
  };
  const undoAll = () => {
    const seen: string[] = [];
    for (let step = history.undo(); step !== undefined; step = history.undo()) seen.push(step.value.content);
    return seen;
  };
  return { history, type, undoAll, wait: (ms: number) => (now += ms) };
}

describe('TypingHistory', () => {
  it('gives one step per word when two words are typed quickly', () => {
    const { type, undoAll } = fixture();
    type('one two');
    expect(undoAll()).toEqual(['one ', '']);
  });

  it('starts a new step after a pause of more than one second, not after exactly one', () => {
    const { type, undoAll, wait } = fixture();
    type('ab');
    wait(1001);
    type('cd', 0);
    expect(undoAll()).toEqual(['ab', '']);

    const exact = fixture();
    exact.type('ab');
    exact.type('c', HISTORY_LIMITS.mergeMs);
    expect(exact.undoAll()).toEqual(['']);
  });

  it('keeps inserts and deletes, and every action, as separate steps', () => {
    const { history, type, undoAll } = fixture();
    type('abc');
    history.record(state('ab'), 'delete');
    history.record(state('a'), 'delete');
    history.record({ value: { content: 'a', textRuns: [{ text: 'a', bold: true }] }, start: 0, end: 1 }, 'action');
    history.record({ value: { content: 'a', textRuns: [{ text: 'a', italic: true }] }, start: 0, end: 1 }, 'action');
    expect(undoAll().map((content, i) => `${i}:${content}`)).toEqual(['0:a', '1:a', '2:abc', '3:']);
  });

  it('only moves the stored selection when the value did not change', () => {
    const { history } = fixture('abc');
    history.record(state('abc', 1), 'insert');
    expect(history.past).toEqual([]);
    expect(history.current.start).toBe(1);
  });

  it('restores the caret from before the typing run, and redo brings the typing back', () => {
    const { history, type } = fixture('xy');
    history.record(state('xy', 1), 'action');
    history.endTyping();
    history.beforeInput('insert', 1, 1);
    history.record(state('xQy', 2), 'insert');
    expect(history.undo()).toEqual(state('xy', 1));
    expect(history.redo()).toEqual(state('xQy', 2));
    expect(history.redo()).toBeUndefined();
    type('z');
    expect(history.future).toEqual([]);
  });

  it('ends the typing run on undo and on endTyping', () => {
    const { history, type, undoAll } = fixture();
    type('ab');
    history.endTyping();
    type('cd');
    expect(undoAll()).toEqual(['ab', '']);
  });

  it('records a composition once, as an insert, when it ends', () => {
    const { history, type, undoAll } = fixture();
    type('a ');
    history.startComposition();
    history.record(state('a n'), 'insert');
    history.record(state('a ni'), 'insert');
    expect(history.current.value.content).toBe('a ');
    history.endComposition(state('a 你'));
    expect(history.current.value.content).toBe('a 你');
    expect(undoAll()).toEqual(['a ', '']);
  });

  it('drops the oldest entries past 200 steps, keeping the newest', () => {
    const { history } = fixture();
    for (let i = 1; i <= HISTORY_LIMITS.entries + 5; i += 1) history.record(state(`v${i}`), 'action');
    expect(history.past).toHaveLength(HISTORY_LIMITS.entries);
    expect(history.past[0]?.value.content).toBe('v5');
  });

  it('drops the oldest entries past 8,000,000 units in past and future, but keeps one', () => {
    const big = (fill: string) => state(fill.repeat(3_000_000));
    const { history } = fixture();
    history.record(big('a'), 'action');
    history.record(big('b'), 'action');
    history.record(big('c'), 'action');
    // past: '', a, b = 6,000,000 units
    expect(history.past.map((s) => s.value.content[0] ?? '')).toEqual(['', 'a', 'b']);
    history.record(big('d'), 'action');
    // a, b, c would be 9,000,000 units: a goes
    expect(history.past.map((s) => s.value.content[0] ?? '')).toEqual(['b', 'c']);
    history.undo();
    history.undo();
    // future now holds d and c; past is empty
    expect(history.future.map((s) => s.value.content[0])).toEqual(['d', 'c']);
    history.record(state('e'.repeat(9_000_000)), 'action');
    history.record(state('f'), 'action');
    expect(history.past.map((s) => s.value.content[0])).toEqual(['e']);
  });

  it('does not let a future that a new edit discards push steps out of the past', () => {
    const { history } = fixture();
    history.record(state('a'.repeat(5_000_000)), 'action');
    history.record(state('b'.repeat(5_000_000)), 'action');
    history.undo();
    history.record(state('c'), 'action');
    expect(history.past.map((s) => s.value.content[0] ?? '')).toEqual(['', 'a']);
    expect(history.future).toEqual([]);
  });

  it.each([
    ['insertText', 'insert'],
    ['insertCompositionText', 'insert'],
    ['insertReplacementText', 'insert'],
    ['deleteContentBackward', 'delete'],
    ['deleteWordForward', 'delete'],
    ['deleteByCut', 'action'],
    ['deleteByDrag', 'action'],
    ['insertFromPaste', 'action'],
    ['formatBold', 'action'],
    ['insertParagraph', 'action'],
  ])('input type %s is %s', (inputType, kind) => {
    expect(inputKindOf(inputType)).toBe(kind);
  });

  it.each([
    [' ', true],
    ['\n', true],
    ['\u3000', true],
    ['a', false],
    [null, false],
  ])('white space %j closes the typing run: %s', (data, closes) => {
    expect(closesTypingRun(data)).toBe(closes);
  });
});


// A text as the board shows it: the runs with their marks, list lines with
// their controls, a cut for long texts. Every text is a text node.

import { useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { translate } from '../frame/i18n/translate.ts';
import { textPreview, type DisplayLine } from '../model/richText.ts';
import type { TextRun } from '../model/types.ts';

const PLAIN_FONT = 24;
const NOTE_FONT = 15;
const PLAIN_LINE = 1.4;
const NOTE_LINE = 1.8;

export function textMetrics(plain: boolean, fontSize: number | undefined): { fontSize: number; lineHeight: number } {
  const size = fontSize ?? (plain ? PLAIN_FONT : NOTE_FONT);
  return { fontSize: size, lineHeight: size * (plain ? PLAIN_LINE : NOTE_LINE) };
}

/** Whole lines that fit a box, and whether not one does. */
export function fittingLines(height: number, lineHeight: number): { lines: number; noLine: boolean } {
  const whole = Math.floor((height + 0.01) / lineHeight);
  return { lines: Math.max(1, whole), noLine: height > 0 && whole < 1 };
}

// One observer for every text box of the page: its first report comes after layout, so
// mounting many texts forces no layout of its own.
const listeners = new Map<Element, (height: number) => void>();
let observer: ResizeObserver | undefined;

function observeHeight(element: Element, listener: (height: number) => void): () => void {
  if (typeof ResizeObserver === 'undefined') return () => undefined;
  observer ??= new ResizeObserver((entries) => {
    for (const entry of entries) listeners.get(entry.target)?.(entry.contentRect.height);
  });
  listeners.set(element, listener);
  observer.observe(element);
  return () => {
    listeners.delete(element);
    observer?.unobserve(element);
  };
}

function RunView({ run }: { run: TextRun }) {
  const style: CSSProperties = {};
  if (run.bold === true) style.fontWeight = 700;
  if (run.italic === true) style.fontStyle = 'italic';
  const decorations = [run.underline === true ? 'underline' : '', run.strike === true ? 'line-through' : ''].filter(Boolean);
  if (decorations.length > 0) style.textDecorationLine = decorations.join(' ');
  const text = <span style={style}>{run.text}</span>;
  if (run.highlight === undefined || run.highlight === '') return text;
  return (
    <mark className="text-highlight" data-highlight={run.highlight}>
      {text}
    </mark>
  );
}

function Runs({ runs }: { runs: readonly TextRun[] }) {
  return (
    <>
      {runs.map((run, index) => (
        <RunView key={index} run={run} />
      ))}
    </>
  );
}

function ListControl({ line, interactive }: { line: DisplayLine; interactive: boolean }) {
  if (line.kind === 'number') return <span className="list-marker">{`${line.number ?? ''}.`}</span>;
  const check = line.kind === 'check';
  const name = line.label !== '' ? line.label : translate(check ? '复选框' : '单选按钮');
  return (
    <span
      className={`list-marker list-control${interactive ? '' : ' inert'}`}
      role={check ? 'checkbox' : 'radio'}
      aria-checked={line.checked}
      aria-label={name}
      aria-disabled={interactive ? undefined : true}
      data-line-start={interactive ? line.start : undefined}
    />
  );
}

function Lines({ lines, interactive }: { lines: readonly DisplayLine[]; interactive: boolean }) {
  return (
    <>
      {lines.map((line) => {
        if (line.kind === undefined) {
          return <div key={line.start}>{line.runs.length === 0 ? <br /> : <Runs runs={line.runs} />}</div>;
        }
        const done = line.kind === 'check' && line.checked;
        return (
          <div key={line.start} className={`list-line${done ? ' done' : ''}`}>
            <ListControl line={line} interactive={interactive} />
            <span className="list-text">
              <Runs runs={line.runs} />
            </span>
          </div>
        );
      })}
    </>
  );
}

export interface TextDisplayProps {
  readonly content: string | undefined;
  readonly textRuns: readonly TextRun[] | undefined;
  readonly plain: boolean;
  readonly fontSize: number | undefined;
  /** List controls toggle their line (the board handles the press). */
  readonly interactive: boolean;
}

export function TextDisplay({ content, textRuns, plain, fontSize, interactive }: TextDisplayProps) {
  const metrics = textMetrics(plain, fontSize);
  const box = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const element = box.current;
    return element === null ? undefined : observeHeight(element, setHeight);
  }, []);
  const fit = fittingLines(height, metrics.lineHeight);
  const style = {
    '--text-lines': fit.lines,
    '--text-line-height': `${metrics.lineHeight}px`,
    '--text-dots-size': `${Math.min(metrics.fontSize, height)}px`,
    fontSize: metrics.fontSize,
    lineHeight: `${metrics.lineHeight}px`,
  } as CSSProperties;
  let body: ReactNode;
  if ((content ?? '') === '') {
    body = <span className="placeholder">{translate(plain ? '文字' : '双击添加文字')}</span>;
  } else {
    const preview = textPreview({ content, textRuns });
    body = (
      <>
        {preview.lines === undefined ? <Runs runs={preview.runs} /> : <Lines lines={preview.lines} interactive={interactive} />}
        {preview.clipped && (
          <>
            {'…'}
            <span className="long-text-label" title={translate('编辑可查看完整内容')}>
              {translate('长文本预览')}
            </span>
          </>
        )}
      </>
    );
  }
  return (
    <div ref={box} className={`board-text${fit.noLine ? ' no-line' : ''}`} style={style}>
      {/* The clamp sits on a box of its own, cut to whole lines: on the measured box, whose height
          the item fixes, the lines after the ellipsis stayed visible below it. */}
      <div className="board-text-lines">{body}</div>
    </div>
  );
}

// The rich text field on a page of its own, over a board-like background, the way the
// item editor shows it. Tests drive it through globalThis.__plumweftRichText: load a value
// (the field is mounted afresh), read the latest reported value and font size, and count
// reports. globalThis.__plumweftCanary is the tripwire of the hostile-input table: any
// markup that runs sets it.

import { useEffect, useRef, useState } from 'react';
import { RichTextField } from '../src/editor/RichTextField';
import type { RichTextValue } from '../src/model/richText';

export interface RichTextPageHandle {
  load(value: RichTextValue, fontSize?: number): void;
  value(): RichTextValue;
  fontSize(): number;
  reports(): number;
  // Pastes the field cut to the content limit since the last load.
  pasteCuts(): number;
  // Milliseconds from the last keydown in the field to the report that followed it.
  lastKeyToReport(): number | null;
  // Milliseconds from that keydown to the first frame after the report: the page's own
  // renders and the engine's layout included.
  lastKeyToFrame(): number | null;
  // Hands the field a value from outside, as a parent replacing the text would.
  replace(value: RichTextValue): void;
  // From now on the page hands each reported value back as a copy with its runs cut
  // differently, as a parent that rebuilds its draft does.
  copyBack(on: boolean): void;
}

declare global {
  var __plumweftRichText: RichTextPageHandle | undefined;
  var __plumweftCanary: unknown;
}

const EMPTY: RichTextValue = { content: '', textRuns: [] };

interface Record {
  latest: RichTextValue;
  size: number;
  reports: number;
  keyAt: number | null;
  keyToReport: number | null;
  keyToFrame: number | null;
  copyBack: boolean;
  pasteCuts: number;
}

// The same text and marks, each run cut in two where it can be.
function recut(value: RichTextValue): RichTextValue {
  const textRuns = value.textRuns.flatMap((run) =>
    run.text.length < 2 ? [{ ...run }] : [{ ...run, text: run.text.slice(0, 1) }, { ...run, text: run.text.slice(1) }],
  );
  return { content: value.content, textRuns };
}

export function RichTextPage() {
  const [mounted, setMounted] = useState(0);
  const [value, setValue] = useState<RichTextValue>(EMPTY);
  const [fontSize, setFontSize] = useState(15);
  const record = useRef<Record>({ latest: EMPTY, size: 15, reports: 0, keyAt: null, keyToReport: null, keyToFrame: null, copyBack: false, pasteCuts: 0 });

  useEffect(() => {
    const shown = record.current;
    const onKey = () => {
      shown.keyAt = performance.now();
    };
    document.addEventListener('keydown', onKey, true);
    globalThis.__plumweftRichText = {
      load: (next, nextSize = 15) => {
        Object.assign(shown, { latest: next, size: nextSize, reports: 0, keyAt: null, keyToReport: null, keyToFrame: null, copyBack: false, pasteCuts: 0 });
        setValue(next);
        setFontSize(nextSize);
        setMounted((before) => before + 1);
      },
      value: () => shown.latest,
      fontSize: () => shown.size,
      reports: () => shown.reports,
      pasteCuts: () => shown.pasteCuts,
      lastKeyToReport: () => shown.keyToReport,
      lastKeyToFrame: () => shown.keyToFrame,
      replace: (next) => setValue(next),
      copyBack: (on) => {
        shown.copyBack = on;
      },
    };
    return () => {
      document.removeEventListener('keydown', onKey, true);
      globalThis.__plumweftRichText = undefined;
    };
  }, []);

  const onChange = (next: RichTextValue) => {
    const shown = record.current;
    shown.latest = next;
    shown.reports += 1;
    const keyAt = shown.keyAt;
    if (keyAt !== null) {
      shown.keyToReport = performance.now() - keyAt;
      shown.keyToFrame = null;
      requestAnimationFrame(() => {
        if (shown.keyAt === keyAt) shown.keyToFrame = performance.now() - keyAt;
      });
    }
    setValue(shown.copyBack ? recut(next) : next);
  };

  return (
    <div
      data-testid="rich-text-board"
      style={{
        minHeight: '100vh',
        padding: 40,
        boxSizing: 'border-box',
        backgroundColor: 'var(--canvas)',
        backgroundImage: 'radial-gradient(var(--grid) 1px, transparent 1px)',
        backgroundSize: '24px 24px',
      }}
    >
      <div style={{ maxWidth: 560, margin: '0 auto', padding: 20, background: 'var(--surface)', borderRadius: 12 }}>
        <RichTextField
          key={mounted}
          value={value}
          onChange={onChange}
          fontSize={fontSize}
          onFontSizeChange={(next) => {
            record.current.size = next;
            setFontSize(next);
          }}
          autoFocus
          onPasteCut={() => {
            record.current.pasteCuts += 1;
          }}
        />
      </div>
    </div>
  );
}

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
  // Milliseconds from the last keydown in the field to the report that followed it.
  lastKeyToReport(): number | null;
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
}

export function RichTextPage() {
  const [mounted, setMounted] = useState({ key: 0, value: EMPTY, fontSize: 15 });
  const [value, setValue] = useState<RichTextValue>(EMPTY);
  const [fontSize, setFontSize] = useState(15);
  const record = useRef<Record>({ latest: EMPTY, size: 15, reports: 0, keyAt: null, keyToReport: null });

  useEffect(() => {
    const shown = record.current;
    const onKey = () => {
      shown.keyAt = performance.now();
    };
    document.addEventListener('keydown', onKey, true);
    globalThis.__plumweftRichText = {
      load: (next, nextSize = 15) => {
        Object.assign(shown, { latest: next, size: nextSize, reports: 0, keyAt: null, keyToReport: null });
        setValue(next);
        setFontSize(nextSize);
        setMounted((before) => ({ key: before.key + 1, value: next, fontSize: nextSize }));
      },
      value: () => shown.latest,
      fontSize: () => shown.size,
      reports: () => shown.reports,
      lastKeyToReport: () => shown.keyToReport,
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
    if (shown.keyAt !== null) shown.keyToReport = performance.now() - shown.keyAt;
    setValue(next);
  };

  return (
    <div data-testid="rich-text-board" style={{ minHeight: '100vh', padding: 40, background: 'var(--canvas)' }}>
      <div style={{ maxWidth: 560, margin: '0 auto', padding: 20, background: 'var(--surface)', borderRadius: 12 }}>
        <RichTextField
          key={mounted.key}
          value={value}
          onChange={onChange}
          fontSize={fontSize}
          onFontSizeChange={(next) => {
            record.current.size = next;
            setFontSize(next);
          }}
          autoFocus
        />
      </div>
    </div>
  );
}

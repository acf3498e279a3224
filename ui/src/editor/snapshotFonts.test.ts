import { describe, expect, it } from 'vitest';
import type { CanvasItem } from '../model/types';
import { CharacterSet, fontFamilyOf, SnapshotFonts } from './snapshotFonts';
import { cardBody, isCard } from './snapshotLayout';

const item = (fields: Partial<CanvasItem>): CanvasItem => ({
  id: 'i',
  type: 'text',
  textStyle: 'note',
  title: '',
  createdAt: '2026-01-01T00:00:00.000Z',
  x: 0,
  y: 0,
  width: 100,
  height: 100,
  ...fields,
});

// Records every face request and checks that nothing is measured before its fonts were asked for.
function recorder(fail = false) {
  const requests: Array<{ face: string; text: string }> = [];
  const requested = new Set<string>();
  const measuredEarly: string[] = [];
  const loadFace = (face: string, text: string) => {
    requests.push({ face, text });
    for (const c of text) requested.add(c);
    return fail ? Promise.reject(new Error('no font')) : Promise.resolve();
  };
  const measure = (_font: string, text: string) => {
    if (!requested.has(text)) measuredEarly.push(text);
    return 10;
  };
  const texts = () => requests.filter((r) => r.face.startsWith('16px')).map((r) => r.text);
  return { requests, requested, measuredEarly, loadFace, measure, texts };
}

// As the renderer does: the bodies of the items drawn as cards.
function load(items: CanvasItem[], r: ReturnType<typeof recorder>) {
  const bodies = items.filter(isCard).map((source) => cardBody(source, 'F'));
  return new SnapshotFonts('F', r.loadFace).loadFor(items, bodies, r.measure);
}

describe('fonts of a selection picture', () => {
  it('uses the root font family, else its own list', () => {
    expect(fontFamilyOf('  ')).toBe('Roboto, "Alibaba PuHuiTi", sans-serif');
    expect(fontFamilyOf(" 'Roboto', sans-serif ")).toBe("'Roboto', sans-serif");
  });

  it('names each character once, whole code points included', () => {
    const seen = new CharacterSet();
    expect(seen.takeNew('abba😀c😀')).toBe('ab😀c');
    expect(seen.takeNew('cde😀')).toBe('de');
  });

  it('asks for the head and the titles, then each body, in four variants, every character once', async () => {
    const r = recorder();
    const items = [
      item({ title: 'Tt', content: 'abc' }),
      item({ type: 'link', title: 'L', url: 'https://x', linkDescription: 'desc', content: '' }),
      item({ type: 'video', title: 'clip', assetName: 'v.mp4' }),
      item({ type: 'shape', shape: 'rectangle', title: 'S', content: 'never shown' }),
      item({ type: 'image', title: 'P', assetId: 'a'.repeat(64), assetName: 'shown as a picture' }),
    ];
    await load(items, r);
    expect(r.texts()).toEqual(['苇匣AaTtLclipSP', 'b', 'hs:/x\nde', 'v.m4']);
    expect(new Set(r.requests.map((q) => q.face))).toEqual(new Set(['16px F', 'bold 16px F', 'italic 16px F', 'italic bold 16px F']));
    expect(r.requested.has('w') || r.requested.has('g')).toBe(false);
    expect(r.measuredEarly).toEqual([]);
  });

  it('samples a long body only as far as it can show, a tall one as far as it reaches', async () => {
    const long = 'x'.repeat(2 * 1024 * 1024) + 'Z';
    const r = recorder();
    await load([item({ content: long })], r);
    expect(r.requested.has('Z')).toBe(false);

    // Six characters a line, 22.5 units a line: a 40,000-unit note shows about 10,600, beyond the first sample.
    const tall = 'x'.repeat(9000) + 'Q' + 'x'.repeat(200_000) + 'Z';
    const t = recorder();
    await load([item({ content: tall, height: 40_000 })], t);
    expect([t.requested.has('Q'), t.requested.has('Z')]).toEqual([true, false]);
    expect(t.measuredEarly).toEqual([]);
  });

  it('goes on when a face fails to load', async () => {
    const r = recorder(true);
    await expect(load([item({ content: 'abc' })], r)).resolves.toBeUndefined();
    expect(r.texts()).toEqual(['苇匣Aa', 'bc']);
  });
});

import { describe, expect, it } from 'vitest';
import type { CanvasItem, TextRun } from '../model/types';
import { bodyRuns, cardStyle, containedRect, layoutBody, runsPrefix, snapshotSize, type Glyph } from './snapshotLayout';

const item = (fields: Partial<CanvasItem>): CanvasItem => ({
  id: 'i',
  type: 'text',
  title: '',
  createdAt: '2026-01-01T00:00:00.000Z',
  x: 0,
  y: 0,
  width: 100,
  height: 100,
  ...fields,
});

describe('snapshotSize', () => {
  it.each([
    ['one note at its own size', { width: 200, height: 100 }, [], { scale: 1, width: 200, height: 100 }],
    ['a wide selection capped at 8192 a side', { width: 20000, height: 100 }, [], { scale: 8192 / 20000, width: 8192, height: 41 }],
    ['a tall selection capped at 8192 a side', { width: 10, height: 16384 }, [], { scale: 0.5, width: 5, height: 8192 }],
    ['a sharp picture sets the scale', { width: 400, height: 300 }, [10, 2], { scale: 10, width: 4000, height: 3000 }],
    ['a sharp picture capped at 16 million pixels', { width: 1000, height: 1000 }, [20], { scale: 4, width: 4000, height: 4000 }],
    ['a picture smaller than its item never scales below 1', { width: 300, height: 300 }, [0.25], { scale: 1, width: 300, height: 300 }],
    ['an empty box still gets one pixel', { width: 0, height: 0 }, [], { scale: 1, width: 1, height: 1 }],
  ])('%s', (_name, bounds, scales, expected) => {
    const size = snapshotSize(bounds, scales);
    expect(size.width).toBe(expected.width);
    expect(size.height).toBe(expected.height);
    expect(size.scale).toBeCloseTo(expected.scale, 10);
    expect(size.width * size.height).toBeLessThanOrEqual(16_000_000);
  });

  it('contains a picture and centres it', () => {
    expect(containedRect({ width: 4000, height: 1000 }, { width: 400, height: 300 })).toEqual({ x: 0, y: 100, width: 400, height: 100 });
    expect(containedRect({ width: 100, height: 200 }, { width: 400, height: 100 })).toEqual({ x: 175, y: 0, width: 50, height: 100 });
  });
});

describe('what a card shows', () => {
  it.each([
    ['a plain text: no padding, 24 px', item({ textStyle: 'plain' }), { plain: true, padding: 0, fontSize: 24 }],
    ['a note: padding 16, 15 px', item({ textStyle: 'note' }), { plain: false, padding: 16, fontSize: 15 }],
    ['a text of its own size', item({ textStyle: 'plain', fontSize: 40 }), { plain: true, padding: 0, fontSize: 40 }],
    ['a link: 14 px on a card', item({ type: 'link', fontSize: 40 }), { plain: false, padding: 16, fontSize: 14 }],
  ])('%s', (_name, source, expected) => {
    expect(cardStyle(source)).toMatchObject(expected);
  });

  it('inks and fills with the item colours and opacities', () => {
    expect(cardStyle(item({}))).toMatchObject({ ink: '#25282dff', fill: '#ffffffff' });
    expect(cardStyle(item({ textColor: '#102030', textOpacity: 0.5, fill: '#ffeeaa', fillOpacity: 0 }))).toMatchObject({ ink: '#10203080', fill: '#ffeeaa00' });
  });

  it.each([
    ['a link: its non-empty address, description and content, a line each', item({ type: 'link', url: 'https://a.example', linkDescription: '', content: 'note' }), 'https://a.example\nnote'],
    ['media: the file name', item({ type: 'video', title: 'clip', assetName: 'clip.mp4' }), 'clip.mp4'],
    ['media without a file name: the title', item({ type: 'audio', title: 'song', assetName: '' }), 'song'],
    ['a text whose runs no longer spell it: the content', item({ content: 'new', textRuns: [{ text: 'old', bold: true }] }), 'new'],
  ])('%s', (_name, source, expected) => {
    expect(bodyRuns(source).map((run) => run.text).join('')).toBe(expected);
  });
});

describe('layoutBody', () => {
  // Every character 10 wide: a 100-wide card with padding 16 holds six before the right padding.
  const frame = { width: 100, height: 100, padding: 16, top: 46, fontSize: 20, family: 'F' };
  const lay = (runs: readonly TextRun[], overrides: Partial<typeof frame> = {}, widthOf = (_text: string) => 10) => {
    const glyphs: Glyph[] = [];
    let measured = 0;
    layoutBody(runs, { ...frame, ...overrides }, (_font, text) => {
      measured += 1;
      return widthOf(text);
    }, (glyph) => glyphs.push(glyph));
    return { glyphs, measured, at: glyphs.map((g) => `${g.text}@${g.x},${g.y}`) };
  };

  it('wraps a character that would pass the right padding, and at each line break, which draws nothing', () => {
    const { at } = lay([{ text: 'abcdefg\nh' }], { height: 200 });
    expect(at).toEqual(['a@16,46', 'b@26,46', 'c@36,46', 'd@46,46', 'e@56,46', 'f@66,46', 'g@16,76', 'h@16,106']);
  });

  it('keeps a character wider than the line at the left margin rather than moving it on forever', () => {
    const { at } = lay([{ text: 'WWa' }], { height: 1000 }, (text) => (text === 'W' ? 200 : 10));
    expect(at).toEqual(['W@16,46', 'W@16,76', 'a@16,106']);
  });

  it('sets each run its font, and places whole code points', () => {
    const { glyphs } = lay([{ text: 'a' }, { text: '😀', bold: true, italic: true }]);
    expect(glyphs.map((g) => [g.text, g.font])).toEqual([
      ['a', '20px F'],
      ['😀', 'italic bold 20px F'],
    ]);
  });

  it('stops at the first line whose highlight would start below the item', () => {
    // Lines start at 46, 76, 106: the item is 100 high; at 20 px a highlight rises 3 above its
    // line, so a line starting at 102 would still show and one at 106 does not.
    expect(lay([{ text: 'a\nb\nc\nd' }]).at).toEqual(['a@16,46', 'b@16,76']);
    expect(lay([{ text: 'a\nb\nc\nd' }], { top: 42 }).at).toEqual(['a@16,42', 'b@16,72', 'c@16,102']);
  });

  it('measures only what can show, however long the body, and tells that it stopped at the bottom', () => {
    const glyphs: Glyph[] = [];
    let measured = 0;
    const stopped = layoutBody([{ text: 'x'.repeat(2 * 1024 * 1024) }, { text: 'tail' }], frame, () => (measured += 1, 10), (g) => glyphs.push(g));
    expect([stopped, glyphs.length, measured]).toEqual([true, 12, 13]);
    expect(layoutBody([{ text: 'short' }], frame, () => 10, () => undefined)).toBe(false);
  });

  it.each([
    ['within one run', [{ text: 'abcdef', bold: true }], 4, { runs: [{ text: 'abcd', bold: true }], complete: false }],
    ['across runs', [{ text: 'ab' }, { text: 'cd', italic: true }, { text: 'ef' }], 3, { runs: [{ text: 'ab' }, { text: 'c', italic: true }], complete: false }],
    ['all of it', [{ text: 'ab' }, { text: 'cd' }], 4, { runs: [{ text: 'ab' }, { text: 'cd' }], complete: true }],
    ['never half a pair', [{ text: 'a😀b' }], 2, { runs: [{ text: 'a' }], complete: false }],
  ])('takes a prefix of the runs %s', (_name, runs, units, expected) => {
    expect(runsPrefix(runs, units)).toEqual(expected);
  });
});

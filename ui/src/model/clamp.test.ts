// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { clampItem, clampProject } from './clamp.ts';
import { isValidItem } from './document.ts';
import { LIMITS, utf8Length } from './textLimits.ts';
import type { CanvasItem, Project } from './types.ts';

function item(fields: Partial<CanvasItem>): CanvasItem {
  return { id: 'i', type: 'text', title: 't', createdAt: '', x: 1, y: 2, width: 3, height: 4, ...fields };
}

function link(fields: Partial<CanvasItem>): CanvasItem {
  return item({ type: 'link', url: 'https://example.com/', content: '', ...fields });
}

const longAddress = `https://example.com/${'a'.repeat(LIMITS.url - 19)}`; // 8193 bytes

describe('clampItem', () => {
  it('returns the very same item when every text fits', () => {
    const cases = [
      item({}),
      link({ linkTitle: '中'.repeat(2730), linkPreviewUrl: 'p'.repeat(LIMITS.metadata) }),
      item({ content: 'a'.repeat(LIMITS.content), textRuns: [{ text: 'a'.repeat(LIMITS.content) }] }),
      item({ title: '😀'.repeat(500), assetName: 'n'.repeat(LIMITS.metadata) }),
      link({ url: `https://example.com/${'a'.repeat(LIMITS.url - 20)}` }),
    ];
    for (const value of cases) expect(clampItem(value)).toBe(value);
  });

  it('turns a link whose address is too long into a text note', () => {
    const before = link({
      url: longAddress,
      content: 'note',
      linkTitle: 'T',
      linkDescription: 'D',
      linkPreviewUrl: 'https://example.com/p.png',
      assetId: 'a.png',
      textRuns: [{ text: 'note' }],
      fill: '#ffffff',
      groupId: 'g',
    });
    const after = clampItem(before);
    expect(after).toEqual({
      id: 'i', type: 'text', title: 't', createdAt: '', x: 1, y: 2, width: 3, height: 4,
      content: `note\n${longAddress}`, fill: '#ffffff', groupId: 'g',
    });
    expect(before.type).toBe('link');
    expect(clampItem(link({ url: longAddress })).content).toBe(longAddress);
  });

  it('cuts a note made from a long content and a long address to the content limit', () => {
    const after = clampItem(link({ url: longAddress, content: 'c'.repeat(LIMITS.content) }));
    expect(after.content === 'c'.repeat(LIMITS.content)).toBe(true);
    expect(after.type).toBe('text');
    expect(isValidItem(after)).toBe(true);
  });

  it('cuts content through its runs so that both still agree', () => {
    const before = item({
      content: `${'a'.repeat(LIMITS.content - 2)}中b`,
      textRuns: [{ text: 'a'.repeat(LIMITS.content - 2), bold: true }, { text: '中b' }],
    });
    const after = clampItem(before);
    expect(after.textRuns?.length).toBe(1);
    expect(after.textRuns?.[0]?.bold).toBe(true);
    expect(after.content === 'a'.repeat(LIMITS.content - 2)).toBe(true);
    expect(after.textRuns?.[0]?.text === after.content).toBe(true);
    expect(isValidItem(after)).toBe(true);
  });

  it('cuts a plain content between whole characters', () => {
    const after = clampItem(item({ content: `${'a'.repeat(LIMITS.content - 3)}😀` }));
    expect(after.content === 'a'.repeat(LIMITS.content - 3)).toBe(true);
  });

  it('cuts title and metadata, and removes a preview address it cannot cut', () => {
    const after = clampItem(
      link({
        title: '中'.repeat(700),
        linkTitle: 'é'.repeat(LIMITS.metadata),
        linkDescription: 'd'.repeat(LIMITS.metadata + 1),
        assetName: '😀'.repeat(2049),
        linkPreviewUrl: `https://example.com/${'p'.repeat(LIMITS.metadata)}`,
      }),
    );
    expect(after.title).toBe('中'.repeat(666));
    expect(after.linkTitle).toBe('é'.repeat(LIMITS.metadata / 2));
    expect(after.linkDescription).toHaveLength(LIMITS.metadata);
    expect(after.assetName).toBe('😀'.repeat(2048));
    expect('linkPreviewUrl' in after).toBe(false);
    expect(after.url).toBe('https://example.com/');
  });
});

describe('clampProject', () => {
  const project = (items: CanvasItem[], name = 'Board'): Project => ({
    id: 'p', name, createdAt: '', updatedAt: '', viewport: { x: 0, y: 0, zoom: 1 }, items,
  });

  it('returns the same canvas and items when nothing changes', () => {
    const items = [item({ id: 'a' }), item({ id: 'b' })];
    const canvas = project(items, '中'.repeat(200));
    expect(clampProject(canvas)).toBe(canvas);
    expect(canvas.items).toBe(items);
  });

  it('cuts the name to 600 bytes and keeps the unchanged items', () => {
    const keep = item({ id: 'a' });
    const canvas = project([keep], `${'中'.repeat(199)}😀`);
    const after = clampProject(canvas);
    expect(after.name).toBe('中'.repeat(199));
    expect(utf8Length(after.name)).toBeLessThanOrEqual(LIMITS.projectName);
    expect(after.items).toBe(canvas.items);
  });

  it('copies the item list only when an item changed', () => {
    const keep = item({ id: 'a' });
    const canvas = project([keep, item({ id: 'b', title: 'x'.repeat(2001) })]);
    const after = clampProject(canvas);
    expect(after.items).not.toBe(canvas.items);
    expect(after.items[0]).toBe(keep);
    expect(after.items[1]?.title).toHaveLength(2000);
    expect(after.name).toBe('Board');
  });

  it('clamps again only the items whose objects are new, with the same result', () => {
    // An item whose title reads are counted: a clamp reads the title, a remembered form does not.
    const reads = new Map<string, number>();
    const counted = (id: string, title: string): CanvasItem => {
      const value = item({ id });
      Object.defineProperty(value, 'title', {
        enumerable: true,
        get: () => {
          reads.set(id, (reads.get(id) ?? 0) + 1);
          return title;
        },
      });
      return value;
    };
    const long = counted('long', 'x'.repeat(2001));
    const short = counted('short', 'kept');
    const first = clampProject(project([long, short, counted('moved', 'm')]));
    reads.clear();

    const moved = counted('moved', 'y'.repeat(2001));
    const second = clampProject(project([long, short, moved]));
    expect([...reads.keys()]).toEqual(['moved']);
    expect(second.items[0]).toBe(first.items[0]);
    expect(second.items[1]).toBe(short);
    expect(JSON.stringify(second.items)).toBe(JSON.stringify([long, short, moved].map(clampItem)));
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { CanvasItem } from '../model/types.ts';
import { draftChanged, submitDraft, withColor, withTextValue } from './itemDraft.ts';

// Keys come back as they are, so the tests read the rules rather than a catalog.
const keys = (text: string) => text;

const base = { createdAt: '2026-01-01T00:00:00.000Z', x: 0, y: 0, width: 100, height: 80 };
const link = (fields: Partial<CanvasItem> = {}): CanvasItem => ({
  ...base,
  id: 'l',
  type: 'link',
  title: '示例',
  url: 'https://example.com/a',
  assetId: 'preview-asset',
  linkTitle: '页面标题',
  linkDescription: '页面描述',
  linkPreviewUrl: 'https://example.com/p.png',
  ...fields,
});
const note = (fields: Partial<CanvasItem> = {}): CanvasItem => ({ ...base, id: 'n', type: 'text', title: '笔记', content: 'ab', ...fields });
const plain = (fields: Partial<CanvasItem> = {}): CanvasItem => note({ textStyle: 'plain', ...fields });

const PREVIEW = ['assetId', 'linkTitle', 'linkDescription', 'linkPreviewUrl'] as const;

describe('submitting a draft', () => {
  it.each([
    { name: 'no address', draft: link({ url: '' }) },
    { name: 'spaces inside', draft: link({ url: 'exa mple.com' }) },
    { name: 'a script address', draft: link({ url: 'javascript:alert(1)' }) },
    { name: 'a host without a dot', draft: link({ url: 'https://localhost' }) },
  ])('refuses a link with $name and saves nothing', ({ draft }) => {
    expect(submitDraft(draft, 'https://example.com/a', keys)).toEqual({ ok: false, error: '请输入有效的网址，例如 https://example.com' });
  });

  it('normalises the address, and a new one drops the old preview while the same one keeps it', () => {
    const moved = submitDraft(link({ url: 'other.example.org/x' }), 'https://example.com/a', keys);
    expect(moved.ok && moved.item.url).toBe('https://other.example.org/x');
    for (const key of PREVIEW) expect(moved.ok && key in moved.item, key).toBe(false);

    // Written differently but the same page once normalised: the preview still belongs to it.
    const same = submitDraft(link({ url: '  example.com/a ' }), 'https://example.com/a', keys);
    expect(same.ok && same.item.url).toBe('https://example.com/a');
    for (const key of PREVIEW) expect(same.ok && same.item[key], key).toBe(link()[key]);
  });

  it.each([
    { name: 'a link takes the host name', draft: link({ title: '   ', url: 'https://www.example.com/deep/page?q=1' }), title: 'www.example.com' },
    { name: 'a note takes the note word', draft: note({ title: '' }), title: '文字笔记' },
    { name: 'a shape takes the note word', draft: { ...base, id: 's', type: 'shape', shape: 'rectangle', title: ' ' } as CanvasItem, title: '文字笔记' },
    { name: 'a title is trimmed', draft: note({ title: '  计划 \n' }), title: '计划' },
  ])('an empty or padded title: $name', ({ draft, title }) => {
    const outcome = submitDraft(draft, draft.url, keys);
    expect(outcome.ok && outcome.item.title).toBe(title);
  });
});

describe('text changes', () => {
  it.each([
    { name: 'the trimmed text', content: '  第一行\n第二行  ', title: '第一行\n第二行' },
    { name: 'the text word when it is blank', content: ' \n ', title: '文字' },
    // 59 units and then an emoji: unit 60 is its first half, which must not be kept alone.
    { name: 'never half a surrogate pair', content: `${'a'.repeat(59)}😀tail`, title: 'a'.repeat(59) },
    { name: 'a whole pair when it fits', content: `${'a'.repeat(58)}😀tail`, title: `${'a'.repeat(58)}😀` },
  ])('a plain text title follows its content: $name', ({ content, title }) => {
    const next = withTextValue(plain(), { content, textRuns: [{ text: content }] }, keys);
    expect(next.title).toBe(title);
    expect(next.content).toBe(content);
  });

  it('a note keeps its own title and takes content and runs', () => {
    const next = withTextValue(note(), { content: 'xy', textRuns: [{ text: 'x', bold: true }, { text: 'y' }] }, keys);
    expect(next).toMatchObject({ title: '笔记', content: 'xy', textRuns: [{ text: 'x', bold: true }, { text: 'y' }] });
  });

  it('a colour removed lets the item follow the theme, and its opacity stays', () => {
    const next = withColor(note({ textColor: '#123456', textOpacity: 0.5 }), 'textColor', 'textOpacity', undefined, 0.4);
    expect('textColor' in next).toBe(false);
    expect(next.textOpacity).toBe(0.4);
  });
});

describe('whether the draft changed', () => {
  it.each([
    { name: 'runs split differently', draft: note({ textRuns: [{ text: 'a' }, { text: 'b' }] }), original: note(), changed: false },
    { name: 'an empty run more', draft: note({ textRuns: [{ text: 'ab' }, { text: '' }] }), original: note({ textRuns: [{ text: 'ab' }] }), changed: false },
    { name: 'keys in another order', draft: { ...note(), fill: '#ffffff', textColor: '#000000' }, original: { ...note(), textColor: '#000000', fill: '#ffffff' }, changed: false },
    { name: 'a colour removed and put back', draft: withColor(withColor(note({ fill: '#ffffff' }), 'fill', 'fillOpacity', undefined, 1), 'fill', 'fillOpacity', '#ffffff', 1), original: note({ fill: '#ffffff', fillOpacity: 1 }), changed: false },
    { name: 'a mark added', draft: note({ textRuns: [{ text: 'a', bold: true }, { text: 'b' }] }), original: note(), changed: true },
    { name: 'a title edited', draft: note({ title: '笔记 2' }), original: note(), changed: true },
    { name: 'an opacity moved', draft: note({ fillOpacity: 0.75 }), original: note({ fillOpacity: 1 }), changed: true },
  ])('$name: $changed', ({ draft, original, changed }) => {
    expect(draftChanged(draft, original)).toBe(changed);
  });
});

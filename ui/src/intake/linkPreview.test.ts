import { describe, expect, it } from 'vitest';
import type { CanvasItem } from '../model/types.ts';
import { applyLinkPreview, carryLinkPreview, type LinkPreview } from './linkPreview.ts';

function link(extra: Partial<CanvasItem> = {}): CanvasItem {
  return { id: 'l', type: 'link', title: 'www.example.com', createdAt: '', x: 0, y: 0, width: 320, height: 300, url: 'https://www.example.com/', content: '', ...extra };
}

const preview: LinkPreview = { title: 'Example Domain', description: 'For examples.', assetId: 'thumb.png' };

describe('applyLinkPreview', () => {
  it.each([
    ['a title that is the host name', link(), link(), 'Example Domain'],
    ['an empty title', link({ title: '' }), link({ title: '' }), 'Example Domain'],
    ['the previous preview title', link({ title: 'Old', linkTitle: 'Old' }), link({ title: 'Old', linkTitle: 'Old' }), 'Example Domain'],
    ['a title the user typed', link({ title: 'My pick' }), link({ title: 'My pick' }), 'My pick'],
    ['a title changed during the fetch', link({ title: 'www.example.com' }), link({ title: '' }), 'www.example.com'],
  ])('%s', (_name, current, requested, title) => {
    expect(applyLinkPreview(current, requested, preview)).toEqual({
      ...current,
      title,
      linkTitle: 'Example Domain',
      linkDescription: 'For examples.',
      linkPreviewUrl: 'https://www.example.com/',
      assetId: 'thumb.png',
    });
  });

  it('a page without a title keeps the item title and empties linkTitle; no picture keeps the old one', () => {
    const result = applyLinkPreview(link({ assetId: 'old.png', linkTitle: 'Old' }), link(), { title: '', description: '' });
    expect(result).toMatchObject({ title: 'www.example.com', linkTitle: '', assetId: 'old.png' });
  });

  it('discards a preview for an address edited meanwhile, and for items that are no link', () => {
    const edited = link({ url: 'https://other.example/' });
    expect(applyLinkPreview(edited, link(), preview)).toBe(edited);
    const note = link({ type: 'text' });
    expect(applyLinkPreview(note, note, preview)).toBe(note);
  });
});

describe('carryLinkPreview', () => {
  const opened = link({ title: 'www.example.com' });
  const arrived = link({ title: 'Example Domain', linkTitle: 'Example Domain', linkDescription: 'd', linkPreviewUrl: 'https://www.example.com/', assetId: 'p.png' });

  it('takes the preview and its title when the user left the title alone', () => {
    expect(carryLinkPreview({ ...opened, content: 'note' }, opened, arrived)).toEqual({ ...arrived, content: 'note' });
  });

  it('keeps a title the user edited', () => {
    expect(carryLinkPreview({ ...opened, title: 'Mine' }, opened, arrived)).toMatchObject({ title: 'Mine', linkTitle: 'Example Domain', assetId: 'p.png' });
  });

  it('an absent field on the canvas removes it from the edit', () => {
    const carried = carryLinkPreview(link({ assetId: 'stale.png', linkPreviewUrl: 'x' }), opened, opened);
    expect(carried).not.toHaveProperty('assetId');
    expect(carried).not.toHaveProperty('linkPreviewUrl');
  });

  it.each([
    ['the user changed the address', { ...opened, url: 'https://new.example/' }, arrived],
    ['the canvas item changed its address', opened, { ...arrived, url: 'https://elsewhere.example/' }],
    ['the item is no link', { ...opened, type: 'text' as const }, arrived],
  ])('leaves the edit alone when %s', (_name, edited, current) => {
    expect(carryLinkPreview(edited, opened, current)).toBe(edited);
  });
});

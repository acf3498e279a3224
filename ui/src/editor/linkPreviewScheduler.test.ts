import { beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language.ts';
import type { LinkPreview } from '../intake/linkPreview.ts';
import type { CanvasItem } from '../model/types.ts';
import { createHarness, item, project, type Harness } from './commandHarness.fixtures.ts';
import { previewsPausedBy } from './linkPreviewScheduler.ts';

beforeEach(() => set_ui_language('zh-CN'));

function link(id: string, host = `${id}.example`): CanvasItem {
  return item(id, { type: 'link', url: `https://${host}/`, title: host });
}

interface Pending {
  readonly url: string;
  resolve(preview: LinkPreview): void;
  reject(error: unknown): void;
}

function fetcher() {
  const pending: Pending[] = [];
  const fetchLinkPreview = vi.fn(
    (url: string) =>
      new Promise<LinkPreview>((resolve, reject) => {
        pending.push({ url, resolve, reject });
      }),
  );
  return { pending, fetchLinkPreview };
}

const page = (title: string): LinkPreview => ({ title, description: `${title} text` });

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

function addLinks(h: Harness, links: CanvasItem[]): void {
  h.commands.addItems(links);
  h.previews.schedule();
}

describe('link previews', () => {
  it('fetches marked links two at a time and writes results without a history step', async () => {
    const { pending, fetchLinkPreview } = fetcher();
    const h = createHarness({ operations: { fetchLinkPreview } });
    addLinks(h, [link('one'), link('two'), link('three')]);
    expect(pending.map((p) => p.url)).toEqual(['https://one.example/', 'https://two.example/']);

    pending[0]!.resolve(page('One'));
    await settle();
    expect(h.items()[0]).toMatchObject({ title: 'One', linkTitle: 'One', linkPreviewUrl: 'https://one.example/' });
    expect(pending.map((p) => p.url)).toContain('https://three.example/');
    // Undo takes back the adding, a single step; the preview made none.
    h.commands.stepHistory(false);
    expect(h.items()).toEqual([]);
  });

  it('tries a link once per canvas, item and address; a new address is a new attempt', async () => {
    const { pending, fetchLinkPreview } = fetcher();
    const h = createHarness({ operations: { fetchLinkPreview } });
    addLinks(h, [link('one')]);
    pending[0]!.reject(new Error('Preview unavailable'));
    await settle();
    h.previews.schedule();
    expect(fetchLinkPreview).toHaveBeenCalledTimes(1);
    expect(h.state.messages).toEqual([]);

    const current = h.items()[0]!;
    h.commands.saveEditedItem(current, { ...current, url: 'https://moved.example/' }, 'a', false);
    h.previews.schedule();
    expect(fetchLinkPreview).toHaveBeenLastCalledWith('https://moved.example/');
  });

  it('discards a result for a link whose address was edited meanwhile', async () => {
    const { pending, fetchLinkPreview } = fetcher();
    const h = createHarness({ operations: { fetchLinkPreview } });
    addLinks(h, [link('one')]);
    const current = h.items()[0]!;
    h.commands.saveEditedItem(current, { ...current, url: 'https://edited.example/' }, 'a', false);
    pending[0]!.resolve(page('Stale'));
    await settle();
    expect(h.items()[0]).toMatchObject({ url: 'https://edited.example/', title: 'one.example' });
    expect(h.items()[0]).not.toHaveProperty('linkTitle');
  });

  it('starts nothing while paused, and a result that arrives then is tried again later', async () => {
    let paused = false;
    const { pending, fetchLinkPreview } = fetcher();
    const h = createHarness({ operations: { fetchLinkPreview }, previewsPaused: () => paused });
    paused = true;
    addLinks(h, [link('one')]);
    expect(fetchLinkPreview).not.toHaveBeenCalled();

    paused = false;
    h.previews.schedule();
    paused = true;
    pending[0]!.resolve(page('Dropped'));
    await settle();
    expect(h.items()[0]).not.toHaveProperty('linkTitle');

    paused = false;
    h.previews.schedule();
    expect(fetchLinkPreview).toHaveBeenCalledTimes(2);
    pending[1]!.resolve(page('Kept'));
    await settle();
    expect(h.items()[0]!.linkTitle).toBe('Kept');
  });

  it('only links marked in this session are fetched, and only on the open canvas', () => {
    const { fetchLinkPreview } = fetcher();
    const h = createHarness({ projects: [project('a', [link('old')]), project('b')], operations: { fetchLinkPreview } });
    h.commands.addItems([link('other')], 'b');
    h.previews.schedule();
    expect(fetchLinkPreview).not.toHaveBeenCalled();
    h.open('b');
    h.previews.schedule();
    expect(fetchLinkPreview).toHaveBeenCalledWith('https://other.example/');
  });

  it('refreshing forgets the attempt and clears the preview address, unless a fetch runs', async () => {
    const { pending, fetchLinkPreview } = fetcher();
    const h = createHarness({ operations: { fetchLinkPreview } });
    addLinks(h, [link('one')]);
    h.previews.refresh('a', h.items()[0]!);
    expect(fetchLinkPreview).toHaveBeenCalledTimes(1);

    pending[0]!.resolve(page('First'));
    await settle();
    expect(h.items()[0]!.linkPreviewUrl).toBe('https://one.example/');
    h.previews.refresh('a', h.items()[0]!);
    expect(fetchLinkPreview).toHaveBeenCalledTimes(2);
    expect(h.items()[0]).not.toHaveProperty('linkPreviewUrl');
  });

  it('a fetch whose step is not built leaves the link without a preview and shows nothing', async () => {
    const h = createHarness();
    addLinks(h, [link('one')]);
    await settle();
    expect(h.items()[0]).not.toHaveProperty('linkTitle');
    expect(h.state.messages).toEqual([]);
    expect(h.previews.running).toBe(0);
  });
});

describe('when previews pause', () => {
  it.each([
    [{ switching: false, localViewShown: false, updatePhase: 'idle' }, false],
    [{ switching: false, localViewShown: false, updatePhase: 'failed' }, false],
    [{ switching: true, localViewShown: false, updatePhase: 'idle' }, true],
    [{ switching: false, localViewShown: true, updatePhase: 'idle' }, true],
    [{ switching: false, localViewShown: false, updatePhase: 'downloading' }, true],
    [{ switching: false, localViewShown: false, updatePhase: 'saving' }, true],
    [{ switching: false, localViewShown: false, updatePhase: 'installing' }, true],
  ] as const)('%j: paused %s', (state, paused) => {
    expect(previewsPausedBy(state)).toBe(paused);
  });
});

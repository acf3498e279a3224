// @vitest-environment node
// Packages between the editions, on committed files of testdata/packages/interop: the
// browser reads what the desktop wrote and the legacy format, and its own writer still makes
// the very file the desktop's tests read. PLUMWEFT_WRITE_INTEROP=1 writes that file anew
// (scripts/dev/regenerate_package_interop runs both sides).
import { readFileSync, writeFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { Project } from '../model/types';
import { decodeCanvas, encodeCanvas } from './canvasPackage';

const INTEROP = new URL('../../../testdata/packages/interop/', import.meta.url);
const canvas: Project = JSON.parse(readFileSync(new URL('canvas.json', INTEROP), 'utf8'));
const mediaBytes = (id: string) => readFileSync(new URL(`media/${id}`, INTEROP));
const packageAt = (name: string) => new Blob([readFileSync(new URL(name, INTEROP))]);

async function expectMediaOf(assets: ReadonlyMap<string, Blob>, ids: string[]) {
  expect([...assets.keys()].sort()).toEqual([...ids].sort());
  for (const id of ids) expect(Buffer.from(await assets.get(id)!.arrayBuffer())).toEqual(mediaBytes(id));
}

describe('packages between the editions', () => {
  it('reads the canvas and media the desktop wrote, as they were', async () => {
    const { project, assets } = await decodeCanvas(packageAt('from-desktop.pweft'));
    expect(project).toEqual(canvas);
    await expectMediaOf(assets, ['photo.jpeg', 'clip.webm', 'sound.ogg']);
    expect(assets.get('clip.webm')!.type).toBe('video/webm');
  });

  it('reads the legacy format', async () => {
    const { project, assets } = await decodeCanvas(packageAt('legacy-brolt-1.pweft'));
    expect(project).toEqual({ ...canvas, items: canvas.items.filter((i) => i.type !== 'audio' && i.shape !== 'path') });
    await expectMediaOf(assets, ['photo.jpeg', 'clip.webm']);
  });

  it('writes the committed web package', async () => {
    const written = Buffer.from(await (await encodeCanvas(canvas, (id) => new Blob([mediaBytes(id)]))).arrayBuffer());
    const committed = new URL('from-web.pweft', INTEROP);
    if (process.env.PLUMWEFT_WRITE_INTEROP) writeFileSync(committed, written);
    expect(written.equals(readFileSync(committed)), 'the web writer changed: run scripts/dev/regenerate_package_interop').toBe(true);
  });
});

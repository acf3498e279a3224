// Canvas packages of the web edition on the browser store, for the package bench: media made
// in the page, the real export and import, and the plain store operations they are measured
// against. Driven through globalThis.__plumweftPackages.

import { useEffect } from 'react';
import type { CanvasItem, Project } from '../src/model/types';
import { activeBrowserDatabase, addBrowserRecords, readBrowserRecords } from '../src/storage/browserStore';
import { install_web_storage } from '../src/storage/storageFacade';
import { import_package_web } from '../src/storage/packageTransfer';

export interface PackagesPageHandle {
  /** Media of these sizes in MiB (one video, then pictures) on one canvas, stored under their ids. */
  prepare(videoMiB: number, pictures: number, pictureMiB: number): Promise<number>;
  /** Each: milliseconds. */
  importPackage(): Promise<number>;
  putDirect(): Promise<number>;
  exportPackage(): Promise<number>;
  readIntoOneBlob(): Promise<number>;
  /** Every byte of the stored files read once through their streams: the floor of any CRC check. */
  streamEveryByte(): Promise<number>;
  /** Drops every stored file but the prepared ones. */
  dropCopies(): Promise<void>;
}

declare global {
  var __plumweftPackages: PackagesPageHandle | undefined;
}

const MIB = 1024 * 1024;
const T = '2026-01-02T03:04:05.678Z';

function media(sizeMiB: number, seed: number, type: string): Blob {
  const piece = new Uint8Array(MIB);
  for (let i = 0; i < piece.length; i++) piece[i] = (i * 31 + seed) & 0xff;
  return new Blob(Array.from({ length: sizeMiB }, () => piece), { type });
}

function item(id: string, type: CanvasItem['type'], assetId: string, n: number): CanvasItem {
  return { id, type, title: id, createdAt: T, x: (n % 10) * 300, y: Math.floor(n / 10) * 300, width: 280, height: 200, assetId };
}

async function clearExcept(keep: ReadonlySet<string>): Promise<void> {
  const db = await activeBrowserDatabase();
  await new Promise<void>((resolve, reject) => {
    const transaction = db.transaction('assets', 'readwrite');
    const objects = transaction.objectStore('assets');
    const keys = objects.getAllKeys();
    keys.onsuccess = () => {
      for (const key of keys.result) if (!keep.has(String(key))) objects.delete(key);
    };
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(transaction.error);
  });
}

function timed(work: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  return work().then(() => performance.now() - start);
}

function handle(): PackagesPageHandle {
  let project: Project | null = null;
  let files = new Map<string, Blob>();
  let packaged: Blob | null = null;
  const codec = () => import('../src/packages/canvasPackage');
  const prepared = () => {
    if (!project) throw new Error('prepare first');
    return project;
  };
  return {
    async prepare(videoMiB, pictures, pictureMiB) {
      files = new Map([['clip.webm', media(videoMiB, 1, 'video/webm')]]);
      for (let n = 0; n < pictures; n++) files.set(`p${n}.png`, media(pictureMiB, n + 2, 'image/png'));
      const items = [...files.keys()].map((id, n) => item(`i${n}`, id.endsWith('.webm') ? 'video' : 'image', id, n));
      project = { id: 'bench', name: 'Bench', createdAt: T, updatedAt: T, viewport: { x: 0, y: 0, zoom: 1 }, items };
      await addBrowserRecords('assets', files);
      const { encodeCanvas } = await codec();
      packaged = await encodeCanvas(project, (id) => files.get(id));
      return packaged.size;
    },
    importPackage: () => timed(() => import_package_web(packaged!)),
    putDirect: () => timed(() => addBrowserRecords('assets', [...files].map(([id, blob]) => [`copy-${id}`, blob] as const))),
    exportPackage: async () => {
      const { encodeCanvas } = await codec();
      return timed(async () => {
        const blob = await encodeCanvas(prepared(), async (id) => (await readBrowserRecords('assets', [id]))[0] as Blob);
        if (blob.size === 0) throw new Error('no package');
      });
    },
    readIntoOneBlob: () =>
      timed(async () => {
        const blobs = (await readBrowserRecords('assets', [...files.keys()])) as Blob[];
        const one = new Blob(blobs, { type: 'application/octet-stream' });
        if (one.size === 0) throw new Error('nothing read');
      }),
    streamEveryByte: () =>
      timed(async () => {
        for (const blob of (await readBrowserRecords('assets', [...files.keys()])) as Blob[]) {
          const reader = blob.stream().getReader();
          while (!(await reader.read()).done);
        }
      }),
    dropCopies: () => clearExcept(new Set(files.keys())),
  };
}

install_web_storage();

export function PackagesPage() {
  useEffect(() => {
    globalThis.__plumweftPackages = handle();
    document.body.dataset.packagesReady = 'true';
    return () => {
      globalThis.__plumweftPackages = undefined;
    };
  }, []);
  return <p data-testid="packages-page">packages</p>;
}

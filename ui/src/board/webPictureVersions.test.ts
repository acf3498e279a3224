// The web edition's picture versions when their worker misbehaves: a picture must never stay a
// busy box for good, nor leave page addresses behind when its versions come too late.

import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { VersionAnswer, VersionJob } from './pictureVersionWorker';

type Behaviour = 'silent' | 'fails';

// A stand-in for the page's worker: it keeps the jobs it was given, answers when told, or
// reports an error as a worker that could not load does.
class FakeWorker {
  static made: FakeWorker[] = [];
  static behaviour: Behaviour = 'silent';
  onmessage: ((event: MessageEvent<VersionAnswer>) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  readonly jobs: VersionJob[] = [];

  constructor() {
    FakeWorker.made.push(this);
  }

  postMessage(job: VersionJob): void {
    this.jobs.push(job);
    if (FakeWorker.behaviour === 'fails') queueMicrotask(() => this.onerror?.(new Event('error')));
  }

  terminated = false;

  terminate(): void {
    this.terminated = true;
  }

  answer(job: VersionJob): void {
    const versions = job.sides.map((side) => ({ side, blob: new Blob([`version ${side}`]) }));
    this.onmessage?.(new MessageEvent<VersionAnswer>('message', { data: { id: job.id, versions } }));
  }
}

let versions: typeof import('./webPictureVersions');
let addresses: typeof import('../storage/objectAddresses');
let revoked: string[];

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  globalThis.indexedDB = new IDBFactory();
  FakeWorker.made = [];
  FakeWorker.behaviour = 'silent';
  vi.stubGlobal('Worker', FakeWorker);
  let next = 0;
  revoked = [];
  URL.createObjectURL = vi.fn(() => `blob:made-${++next}`);
  URL.revokeObjectURL = vi.fn((address: string) => void revoked.push(address));
  addresses = await import('../storage/objectAddresses');
  versions = await import('./webPictureVersions');
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const picture = (name: string) => addresses.objectAddressFor(new Blob([name], { type: 'image/jpeg' }));

// Asks for the picture's 1024 version until the answer is no longer "still being made".
async function settled(assetId: string, file: string): Promise<string> {
  await vi.waitFor(() => expect(versions.webVersionAddress(assetId, file, 1024)).toBeDefined());
  return versions.webVersionAddress(assetId, file, 1024)!;
}

describe('web picture versions', () => {
  it('shows the files of the jobs a failed worker held, and starts a new worker for the next picture', async () => {
    FakeWorker.behaviour = 'fails';
    const first = picture('a');
    expect(versions.webVersionAddress('a', first, 1024)).toBeUndefined();
    expect(await settled('a', first)).toBe(first);

    FakeWorker.behaviour = 'silent';
    const second = picture('b');
    versions.prepareWebVersions('b', second);
    await vi.waitFor(() => expect(FakeWorker.made).toHaveLength(2));
    FakeWorker.made[1]!.answer(FakeWorker.made[1]!.jobs[0]!);
    expect(await settled('b', second)).toMatch(/^blob:made-/);
  });

  it('gives a stalled job up for its file after a minute, frees its place, and frees its addresses if it ends later', async () => {
    const files = ['a', 'b', 'c'].map(picture);
    files.forEach((file, n) => versions.prepareWebVersions(`p${n}`, file));
    await vi.waitFor(() => expect(FakeWorker.made[0]?.jobs).toHaveLength(2));
    const [stalled, other] = FakeWorker.made[0]!.jobs;

    vi.advanceTimersByTime(60_000);
    expect(await settled('p0', files[0]!)).toBe(files[0]);
    expect(await settled('p1', files[1]!)).toBe(files[1]);
    // The third picture waited behind the two; it starts once they gave way.
    await vi.waitFor(() => expect(FakeWorker.made[0]!.jobs).toHaveLength(3));

    const before = revoked.length;
    FakeWorker.made[0]!.answer(stalled!);
    FakeWorker.made[0]!.answer(other!);
    await vi.waitFor(() => expect(revoked.length - before).toBe(2 * stalled!.sides.length));
    // What the board shows stays the file.
    expect(versions.webVersionAddress('p0', files[0]!, 1024)).toBe(files[0]);
  });

  it('takes a worker silent for a minute and a half as stuck: the pictures after it start on a new one', async () => {
    const files = ['a', 'b', 'c'].map(picture);
    files.forEach((file, n) => versions.prepareWebVersions(`p${n}`, file));
    await vi.waitFor(() => expect(FakeWorker.made[0]?.jobs).toHaveLength(2));
    vi.advanceTimersByTime(60_000);
    await vi.waitFor(() => expect(FakeWorker.made[0]!.jobs).toHaveLength(3));

    vi.advanceTimersByTime(30_000);
    expect(FakeWorker.made[0]!.terminated).toBe(true);
    expect(await settled('p2', files[2]!)).toBe(files[2]);
    const next = picture('d');
    versions.prepareWebVersions('p3', next);
    await vi.waitFor(() => expect(FakeWorker.made[1]?.jobs).toHaveLength(1));
    FakeWorker.made[1]!.answer(FakeWorker.made[1]!.jobs[0]!);
    expect(await settled('p3', next)).toMatch(/^blob:made-/);
  });
});

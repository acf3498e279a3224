// The web edition's scaled pictures: made in the page from the stored file,
// in a worker, a few pictures at a time, and kept in the browser's version
// store so a later visit finds them. Until a picture's versions are ready the
// caller shows what it has; a picture whose versions cannot be made is shown
// by its file.

import { jobWorker } from '../frame/jobWorker.ts';
import { blobOfAddress } from '../storage/objectAddresses.ts';
import { readPictureVersions, sourceIdentity, writePictureVersions } from '../storage/pictureVersionStore.ts';
import { VERSION_SIDES, type VersionSide } from './pictureVersions.ts';
import type { VersionAnswer, VersionJob } from './pictureVersionWorker.ts';

type State = { readonly kind: 'making' } | { readonly kind: 'ready'; readonly addresses: ReadonlyMap<number, string> } | { readonly kind: 'failed' };

const MAX_RUNNING = 2;

const states = new Map<string, State>();
const queue: { assetId: string; file: string }[] = [];
const listeners = new Set<() => void>();
let running = 0;
// A worker that failed answers nothing more: its pictures are shown by their files, and the next
// picture starts a new worker. One silent on a job for half a minute past its give-up is taken
// as stuck, so that the pictures after it do not each wait out GIVE_UP_MS on it.
const worker = jobWorker<Omit<VersionJob, 'id'>, VersionAnswer>({
  make: () => new Worker(new URL('./pictureVersionWorker.ts', import.meta.url), { type: 'module' }),
  makeAgain: true,
  answerWaitMs: 90_000,
});

/** Subscribes to versions becoming ready; returns the unsubscribe. */
export function onWebVersionsReady(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function settle(assetId: string, state: State): void {
  states.set(assetId, state);
  for (const listener of [...listeners]) listener();
}

async function make(assetId: string, file: string): Promise<State> {
  const blob = blobOfAddress(file);
  if (blob === undefined) return { kind: 'failed' };
  const identity = sourceIdentity(blob);
  let stored = await readPictureVersions(assetId).catch(() => undefined);
  if (stored === undefined || stored.identity !== identity) {
    const answer = await worker.run({ blob, sides: VERSION_SIDES });
    if (answer === null || answer.error !== undefined) return { kind: 'failed' };
    stored = { identity, versions: answer.versions };
    const made = stored;
    // Read back, a version is the store's file rather than the worker's bytes, which the
    // browser would otherwise keep in memory for every picture of the board.
    stored = await writePictureVersions(assetId, made)
      .then(() => readPictureVersions(assetId))
      .then((back) => (back?.identity === identity ? back : made), () => made);
  }
  return { kind: 'ready', addresses: new Map(stored.versions.map((v) => [v.side, URL.createObjectURL(v.blob)])) };
}

// A picture's versions not made by then are given up and the file shown: a stalled job (a store
// or worker that never answers) would otherwise keep its picture and every one queued behind it
// busy for good.
const GIVE_UP_MS = 60_000;

function withinTime(job: Promise<State>): Promise<State> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let gaveUp = false;
  const late = new Promise<State>((resolve) => {
    timer = setTimeout(() => {
      gaveUp = true;
      resolve({ kind: 'failed' });
    }, GIVE_UP_MS);
  });
  // A job that ends after it was given up made addresses that nothing will show.
  job.then((state) => {
    if (gaveUp && state.kind === 'ready') for (const address of state.addresses.values()) URL.revokeObjectURL(address);
  }, () => undefined);
  return Promise.race([job, late]).finally(() => clearTimeout(timer));
}

function pump(): void {
  while (running < MAX_RUNNING && queue.length > 0) {
    const next = queue.shift() as { assetId: string; file: string };
    running += 1;
    withinTime(make(next.assetId, next.file))
      .catch((): State => ({ kind: 'failed' }))
      .then((state) => {
        running -= 1;
        settle(next.assetId, state);
        pump();
      });
  }
}

/** Starts making a picture's versions before the board first asks (a picture just received). */
export function prepareWebVersions(assetId: string, file: string): void {
  if (states.has(assetId)) return;
  states.set(assetId, { kind: 'making' });
  queue.push({ assetId, file });
  pump();
}

/**
 * The page address of the picture's version of `side`: the file's own address where the
 * picture is no larger or its versions cannot be made; none while they are being made
 * (asking starts that, once).
 */
export function webVersionAddress(assetId: string, file: string, side: VersionSide): string | undefined {
  const state = states.get(assetId);
  if (state === undefined) {
    prepareWebVersions(assetId, file);
    return undefined;
  }
  if (state.kind === 'making') return undefined;
  if (state.kind === 'failed') return file;
  return state.addresses.get(side) ?? file;
}

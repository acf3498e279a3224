// The SHA-256 of a received part, made in a worker where one runs; the page hashes the part
// itself where none can (no workers, or one that failed or stopped answering).

import { sha256_hex } from '../sha256';
import type { PartDigestAnswer, PartDigestJob } from './partDigestWorker';

let worker: Worker | null | undefined;
let nextJob = 1;
const answers = new Map<number, (answer: PartDigestAnswer | null) => void>();

// A part of a few megabytes hashes in well under a second; a worker silent this long is stuck.
const ANSWER_WAIT_MS = 30_000;

function giveUp(): void {
  worker?.terminate();
  worker = null;
  const pending = [...answers.values()];
  answers.clear();
  for (const answer of pending) answer(null);
}

function digestWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker === 'undefined') return null;
  try {
    worker = new Worker(new URL('./partDigestWorker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
  worker.onmessage = (event: MessageEvent<PartDigestAnswer>) => {
    const answer = answers.get(event.data.id);
    answers.delete(event.data.id);
    answer?.(event.data);
  };
  // A worker that could not load or went down: its parts, and all later ones, are hashed in
  // the page.
  worker.onerror = () => giveUp();
  return worker;
}

// A file part crosses to the worker as a handle, without its bytes.
function inWorker(target: Worker, part: Blob): Promise<PartDigestAnswer | null> {
  const job: PartDigestJob = { id: nextJob++, part };
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      if (answers.has(job.id) && worker === target) giveUp();
    }, ANSWER_WAIT_MS);
    answers.set(job.id, (answer) => {
      clearTimeout(timer);
      resolve(answer);
    });
    try {
      target.postMessage(job);
    } catch {
      answers.get(job.id)?.(null);
      answers.delete(job.id);
    }
  });
}

export async function digest_part(part: Blob): Promise<string> {
  const target = digestWorker();
  const answer = target === null ? null : await inWorker(target, part);
  if (answer !== null && 'sha256' in answer) return answer.sha256;
  return sha256_hex(await part.arrayBuffer());
}

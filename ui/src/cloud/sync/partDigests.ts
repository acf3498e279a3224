// The SHA-256 of a received part, made in a worker where one runs; the page hashes the part
// itself where none can (no workers, or one that failed or stopped answering).

import { jobWorker } from '../../frame/jobWorker';
import { sha256_hex } from '../sha256';
import type { PartDigestAnswer, PartDigestJob } from './partDigestWorker';

// A part of a few megabytes hashes in well under a second: a worker silent this long is stuck.
// Once one failed, every later part is hashed in the page.
const worker = jobWorker<Omit<PartDigestJob, 'id'>, PartDigestAnswer>({
  make: () => new Worker(new URL('./partDigestWorker.ts', import.meta.url), { type: 'module' }),
  makeAgain: false,
  answerWaitMs: 30_000,
});

// A file part crosses to the worker as a handle, without its bytes.
export async function digest_part(part: Blob): Promise<string> {
  const answer = await worker.run({ part });
  if (answer !== null && 'sha256' in answer) return answer.sha256;
  return sha256_hex(await part.arrayBuffer());
}

// The description of a received canvas, made in a worker while its media come down; the page
// describes it itself where no worker does (none runs, or one failed or stopped answering).

import { jobWorker } from '../../frame/jobWorker';
import type { Project } from '../../model/types';
import { describe_cloud_canvas } from '../canvasDescription';
import type { DescriptionAnswer, DescriptionJob } from './canvasDescriptionWorker';
import type { DescriptionSnapshot } from './records';

// The largest canvas is described in a few seconds on a loaded machine: one silent this long
// is stuck. Once one failed, every later canvas is described in the page.
const worker = jobWorker<Omit<DescriptionJob, 'id'>, DescriptionAnswer>({
  make: () => new Worker(new URL('./canvasDescriptionWorker.ts', import.meta.url), { type: 'module' }),
  makeAgain: false,
  answerWaitMs: 60_000,
});

// The same description as describe_cloud_canvas. It holds the caller's project in place of a
// copy, so the caller hands over a project nobody changes after, such as one just parsed from
// an answer. A worker's refusal is made again in the page, with the page's own error.
export async function describe_received_canvas(project: Project): Promise<DescriptionSnapshot> {
  const answer = await worker.run({ project });
  if (answer === null || 'error' in answer) return describe_cloud_canvas(project);
  return { project, contentFingerprint: answer.contentFingerprint, serializedBytes: answer.serializedBytes };
}

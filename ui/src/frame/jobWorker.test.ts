import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { jobWorker } from './jobWorker';

// A worker double that answers only when told to, so that a test can leave a job unanswered.
class HeldWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: (() => void) | null = null;
  readonly jobs: { id: number }[] = [];
  terminated = false;
  postMessage(job: { id: number }): void {
    this.jobs.push(job);
  }
  terminate(): void {
    this.terminated = true;
  }
  answer(index = 0): void {
    const job = this.jobs[index]!;
    this.onmessage?.({ data: { id: job.id, done: true } } as MessageEvent);
  }
}

describe('a job worker left silent past its wait', () => {
  let made: HeldWorker[];
  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal('Worker', HeldWorker);
    made = [];
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  const make = () => {
    const worker = new HeldWorker();
    made.push(worker);
    return worker as unknown as Worker;
  };

  it.each([
    ['makes a new worker for the next job', true, 2],
    ['answers every later job null at once', false, 1],
  ])('is terminated, its jobs answered null, and then it %s', async (_name, makeAgain, workers) => {
    const jobs = jobWorker<{ n: number }, { id: number; done: boolean }>({ make, makeAgain, answerWaitMs: 1000 });
    const stuck = jobs.run({ n: 1 });
    await vi.advanceTimersByTimeAsync(1000);
    await expect(stuck).resolves.toBeNull();
    expect(made[0]!.terminated).toBe(true);

    const next = jobs.run({ n: 2 });
    expect(made).toHaveLength(workers);
    if (makeAgain) made[1]!.answer();
    await expect(next).resolves.toEqual(makeAgain ? { id: 2, done: true } : null);
  });

  it('keeps a worker that answers within the wait', async () => {
    const jobs = jobWorker<{ n: number }, { id: number; done: boolean }>({ make, makeAgain: true, answerWaitMs: 1000 });
    const first = jobs.run({ n: 1 });
    await vi.advanceTimersByTimeAsync(900);
    made[0]!.answer();
    await expect(first).resolves.toEqual({ id: 1, done: true });
    await vi.advanceTimersByTimeAsync(5000);
    expect(made[0]!.terminated).toBe(false);
  });
});

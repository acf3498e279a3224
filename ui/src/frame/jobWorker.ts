// A module worker that takes numbered jobs and answers each by its number. It is made on first
// use. One that cannot load, goes down, or (with a wait set) leaves a job unanswered that long
// is given up: every job it held is answered null, and whether a later job makes a new worker
// is the caller's choice.

export interface JobWorkerOptions {
  readonly make: () => Worker;
  // false: once one worker failed, every later job is answered null at once.
  readonly makeAgain: boolean;
  readonly answerWaitMs?: number;
}

export interface JobWorker<Job, Answer> {
  // null: no worker ran the job.
  run(job: Job): Promise<Answer | null>;
}

export function jobWorker<Job, Answer extends { readonly id: number }>(options: JobWorkerOptions): JobWorker<Job, Answer> {
  let worker: Worker | null = null;
  let failed = false;
  let nextJob = 1;
  const answers = new Map<number, (answer: Answer | null) => void>();

  const giveUp = (stuck: Worker) => {
    if (worker !== stuck) return;
    stuck.terminate();
    worker = null;
    failed = true;
    const pending = [...answers.values()];
    answers.clear();
    for (const answer of pending) answer(null);
  };

  const current = (): Worker | null => {
    if (worker !== null) return worker;
    if ((failed && !options.makeAgain) || typeof Worker === 'undefined') return null;
    let made: Worker;
    try {
      made = options.make();
    } catch {
      failed = true;
      return null;
    }
    made.onmessage = (event: MessageEvent<Answer>) => {
      const answer = answers.get(event.data.id);
      answers.delete(event.data.id);
      answer?.(event.data);
    };
    made.onerror = () => giveUp(made);
    worker = made;
    return made;
  };

  return {
    run(job) {
      const target = current();
      if (target === null) return Promise.resolve(null);
      const id = nextJob++;
      return new Promise((resolve) => {
        const timer = options.answerWaitMs === undefined ? undefined : setTimeout(() => answers.has(id) && giveUp(target), options.answerWaitMs);
        answers.set(id, (answer) => {
          clearTimeout(timer);
          resolve(answer);
        });
        try {
          target.postMessage({ ...job, id });
        } catch {
          answers.get(id)?.(null);
          answers.delete(id);
        }
      });
    },
  };
}

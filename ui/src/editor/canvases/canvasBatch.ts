// The canvas manager's batch: one row at a time, each once the shell is idle, stoppable
// between rows.

import type { CanvasRow } from './cloudController';

export type BatchAction = 'export' | 'delete' | 'rename';

export const BATCH_ACTION_TEXTS: Readonly<Record<BatchAction, string>> = Object.freeze({
  export: '导出',
  delete: '删除',
  rename: '重命名',
});

export const IDLE_POLL_MS = 100;
export const IDLE_WAIT_LIMIT_MS = 20_000;
export const ROW_GONE = '这张画布已不在列表中。';

export interface BatchFailure {
  readonly id: string;
  readonly name: string;
  readonly reason: string;
}

export interface BatchResult {
  readonly action: BatchAction;
  readonly total: number;
  readonly succeeded: readonly string[];
  readonly failed: readonly BatchFailure[];
  readonly notStarted: readonly string[];
}

export interface BatchProgress {
  readonly index: number;
  readonly total: number;
  readonly name: string;
}

export interface BatchDependencies {
  readonly action: BatchAction;
  readonly ids: readonly string[];
  /** The row's state now; undefined when it left the list. */
  latestRow(id: string): CanvasRow | undefined;
  run(row: CanvasRow): Promise<void>;
  isIdle(): boolean;
  /** Asked between rows: true stops the batch, the rest not started. */
  aborted(): boolean;
  onProgress(progress: BatchProgress): void;
  sleep?(ms: number): Promise<void>;
  now?(): number;
  /** The name shown for a row that is gone. */
  nameOf?(id: string): string;
}

const realSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function reasonOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

async function waitForIdle(dependencies: BatchDependencies): Promise<void> {
  const sleep = dependencies.sleep ?? realSleep;
  const now = dependencies.now ?? Date.now;
  const giveUpAt = now() + IDLE_WAIT_LIMIT_MS;
  while (!dependencies.isIdle() && now() < giveUpAt) await sleep(IDLE_POLL_MS);
}

export async function runCanvasBatch(dependencies: BatchDependencies): Promise<BatchResult> {
  const { ids, action } = dependencies;
  const succeeded: string[] = [];
  const failed: BatchFailure[] = [];
  let index = 0;
  for (; index < ids.length; index += 1) {
    if (dependencies.aborted()) break;
    const id = ids[index] as string;
    await waitForIdle(dependencies);
    const row = dependencies.latestRow(id);
    const name = row?.title ?? dependencies.nameOf?.(id) ?? id;
    dependencies.onProgress({ index: index + 1, total: ids.length, name });
    if (!row) {
      failed.push({ id, name, reason: ROW_GONE });
      continue;
    }
    try {
      await dependencies.run(row);
      succeeded.push(id);
    } catch (error) {
      failed.push({ id, name, reason: reasonOf(error) });
    }
  }
  return { action, total: ids.length, succeeded, failed, notStarted: ids.slice(index) };
}

/** Only the failed rows stay selected. */
export function selectionAfterBatch(result: BatchResult): Set<string> {
  return new Set(result.failed.map((failure) => failure.id));
}

/** The result panel appears for a batch of several rows, or when a row failed or was not started. */
export function showsBatchResult(result: BatchResult): boolean {
  return result.total > 1 || result.failed.length > 0 || result.notStarted.length > 0;
}

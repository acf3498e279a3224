// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sha256_of } from './assetTestService';

// A worker that never loads: the page is told once the first job is posted.
class FailingWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: (() => void) | null = null;
  posted = 0;
  postMessage(): void {
    this.posted += 1;
    setTimeout(() => this.onerror?.(), 0);
  }
  terminate(): void {}
}

// A worker that takes jobs and never answers.
class SilentWorker {
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: (() => void) | null = null;
  posted = 0;
  terminated = false;
  postMessage(): void {
    this.posted += 1;
  }
  terminate(): void {
    this.terminated = true;
  }
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('digests of received parts', () => {
  it('are made in the page when the worker fails, for the jobs it held and those after', async () => {
    const workers: FailingWorker[] = [];
    vi.stubGlobal('Worker', function Worker() {
      const worker = new FailingWorker();
      workers.push(worker);
      return worker;
    });
    const { digest_part } = await import('./partDigests');
    const held = [new Uint8Array([1, 2, 3]), new Uint8Array([4, 5, 6, 7])];
    const first = await Promise.all(held.map((bytes) => digest_part(new Blob([bytes]))));
    const after = new Uint8Array([8, 9]);
    expect([...first, await digest_part(new Blob([after]))]).toEqual([...held, after].map(sha256_of));
    expect(workers).toHaveLength(1);
    expect(workers[0]!.posted).toBe(2);
  });

  it('are made in the page once a worker stops answering, and the worker is not asked again', async () => {
    vi.useFakeTimers();
    const workers: SilentWorker[] = [];
    vi.stubGlobal('Worker', function Worker() {
      const worker = new SilentWorker();
      workers.push(worker);
      return worker;
    });
    const { digest_part } = await import('./partDigests');
    const held = [new Uint8Array([1]), new Uint8Array([2, 3])];
    const first = Promise.all(held.map((bytes) => digest_part(new Blob([bytes]))));
    await vi.advanceTimersByTimeAsync(30_000);
    const after = new Uint8Array([4]);
    expect([...(await first), await digest_part(new Blob([after]))]).toEqual([...held, after].map(sha256_of));
    expect(workers).toHaveLength(1);
    expect(workers[0]!.posted).toBe(2);
    expect(workers[0]!.terminated).toBe(true);
  });
});

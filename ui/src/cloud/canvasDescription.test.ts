// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { isValidProject } from '../model/document';
import { mulberry32, randomItem } from '../model/testing/randomWorkspace';
import { readTestdata } from '../model/testing/workspaceCases';
import type { Project } from '../model/types';
import { describe_cloud_canvas } from './canvasDescription';
import { board } from './testing/webOutboxFixtures';

interface SharedDescription {
  name: string;
  project: Record<string, unknown>;
  fingerprint: string;
  serializedBytes: number;
  webSerializedBytes?: number;
  nativeOnly?: boolean;
}
const shared = (readTestdata('outbox/fingerprints.json') as { descriptions: SharedDescription[] }).descriptions;

describe('describing a canvas', () => {
  it('counts UTF-8 bytes of the JSON text and answers a plain copy', async () => {
    const project = board('c1', '画布');
    const snapshot = await describe_cloud_canvas(project);
    expect(snapshot.serializedBytes).toBe(new TextEncoder().encode(JSON.stringify(project)).length);
    expect(snapshot.serializedBytes).toBe(JSON.stringify(project).length + 4);
    expect(snapshot.project).toEqual(project);
    expect(snapshot.project).not.toBe(project);
    expect(snapshot.contentFingerprint).toMatch(/^[a-f0-9]{64}$/);
  });

  it.each(shared.filter((c) => !c.nativeOnly).map((c) => [c.name, c] as const))(
    'gives the shared description "%s" the native fingerprint, and its size where no edition-specific case applies',
    async (_name, c) => {
      const snapshot = await describe_cloud_canvas(c.project);
      expect(snapshot.contentFingerprint).toBe(c.fingerprint);
      expect(snapshot.serializedBytes).toBe(c.webSerializedBytes ?? c.serializedBytes);
    },
  );

  it.each<[string, unknown, string]>([
    ['no canvas', { id: 'c1' }, 'Invalid cloud canvas content'],
    ['a canvas over 8 MiB', { ...board('c1'), items: [{ id: 't', type: 'text', title: '', createdAt: '', x: 0, y: 0, width: 1, height: 1, content: 'x'.repeat(8_388_608) }] }, 'Cloud canvas description exceeds the size limit'],
  ])('refuses %s', async (_name, project, text) => {
    await expect(describe_cloud_canvas(project)).rejects.toThrow(text);
  });
});

// A canvas as a manifest answer brings it: thousands of items of every kind, with Chinese text,
// emoji, escapes, odd numbers, keys of their own and a lone surrogate, parsed from JSON text.
function received_canvas(): Project {
  const rng = mulberry32(20260101);
  const items = Array.from({ length: 3000 }, (_, i) => randomItem(rng, `item-${i}`));
  const text = JSON.stringify({ ...board('c1', '画布 😀 "引号"'), items }).replace('"title":"', '"title":"\\ud800');
  const project = JSON.parse(text) as Project;
  expect(isValidProject(project)).toBe(true);
  return project;
}

// Runs the real worker module in this thread: jobs and answers cross as structured clones, as
// they do between the page and a worker.
function stub_module_worker(): { posted: () => number } {
  let posted = 0;
  const scope: { onmessage: ((event: { data: unknown }) => void) | null; postMessage: (answer: unknown) => void } = {
    onmessage: null,
    postMessage: () => undefined,
  };
  vi.stubGlobal('self', scope);
  vi.stubGlobal('Worker', function Worker() {
    const worker = {
      onmessage: null as ((event: { data: unknown }) => void) | null,
      onerror: null as (() => void) | null,
      postMessage(job: unknown) {
        posted += 1;
        const copy = structuredClone(job);
        setTimeout(() => scope.onmessage?.({ data: copy }), 0);
      },
      terminate() {},
    };
    scope.postMessage = (answer) => worker.onmessage?.({ data: structuredClone(answer) });
    return worker;
  });
  return { posted: () => posted };
}

describe('describing a received canvas ahead of its adoption', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  it('gives in a worker the description the outbox makes, holding the received project itself', async () => {
    const worker = stub_module_worker();
    await import('./sync/canvasDescriptionWorker');
    const { describe_received_canvas } = await import('./sync/canvasDescriptions');
    const projects = [received_canvas(), ...shared.filter((c) => !c.nativeOnly).map((c) => c.project as unknown as Project)];
    for (const project of projects) {
      const ahead = await describe_received_canvas(project);
      expect(ahead, project.name).toEqual(await describe_cloud_canvas(project));
      expect(ahead.project).toBe(project);
    }
    expect(worker.posted()).toBe(projects.length);
  });

  it('is made in the page where no worker runs', async () => {
    vi.stubGlobal('Worker', undefined);
    const { describe_received_canvas } = await import('./sync/canvasDescriptions');
    const project = received_canvas();
    expect(await describe_received_canvas(project)).toEqual(await describe_cloud_canvas(project));
  });

  it('refuses what the outbox refuses, with the outbox text', async () => {
    stub_module_worker();
    await import('./sync/canvasDescriptionWorker');
    const { describe_received_canvas } = await import('./sync/canvasDescriptions');
    const oversized = { ...board('c1'), items: [{ id: 't', type: 'text', title: '', createdAt: '', x: 0, y: 0, width: 1, height: 1, content: '中'.repeat(2_796_203) }] } as Project;
    await expect(describe_received_canvas(oversized)).rejects.toThrow('Cloud canvas description exceeds the size limit');
  });
});

// @vitest-environment node
// The shared scenario of outbox transitions, run against the browser outbox. The native
// outbox runs the same file (tests/cloud_outbox); where the two differ the file says so.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { readTestdata } from '../model/testing/workspaceCases';
import type { Project, Workspace } from '../model/types';
import type { BlockedReason } from './sync/records';
import { WebOutbox } from './webOutbox';
import { test_context } from './testing/webOutboxFixtures';

type Json = any;

interface NamedProject {
  project: Project;
  contentFingerprint: string | null;
  serializedBytes: number | null;
}

interface Step {
  do: 'save' | 'enable' | 'ack' | 'block' | 'resume' | 'adopt' | 'resolve' | 'markLive';
  binding?: string;
  expectedMutation?: string | null;
  document?: { replace: string | null };
  bindings?: Record<string, string>;
  canvasId?: string;
  mutationId?: string;
  revision?: string;
  reason?: BlockedReason;
  project?: string;
  workspace?: { schemaVersion: number; activeProjectId: string; projects: string[] };
  records?: Json[];
  error?: { native?: string; web?: string };
  web?: { records?: Json[]; workspace?: Json };
}

const scenario = readTestdata('outbox/transitions.json') as {
  account: string;
  now: string;
  projects: Record<string, NamedProject>;
  steps: Step[];
};

// Drawn ids and their placeholders, both ways.
class Placeholders {
  private readonly toName = new Map<string, string>();
  private readonly toId = new Map<string, string>();
  private counts = { mutation: 0, copy: 0 };

  name(id: string, kind: 'mutation' | 'copy'): string {
    let name = this.toName.get(id);
    if (!name) {
      this.counts[kind] += 1;
      name = `${kind}-${this.counts[kind]}`;
      this.toName.set(id, name);
      this.toId.set(name, id);
    }
    return name;
  }

  known(id: string): string | undefined {
    return this.toName.get(id);
  }

  id(text: string): string {
    return this.toId.get(text) ?? text;
  }
}

const named = new Set(Object.values(scenario.projects).map((entry) => entry.project.id));

function project_named(name: string): Project {
  const entry = scenario.projects[name];
  if (!entry) throw new Error(`no project ${name}`);
  return structuredClone(entry.project);
}

function expand(workspace: NonNullable<Step['workspace']>): Workspace {
  return { ...workspace, projects: workspace.projects.map(project_named) } as Workspace;
}

// A snapshot as the name of its scenario project when it is that project with that
// fingerprint and size; otherwise as it is, so that the difference shows.
function snapshot_name(snapshot: Json, ids: Placeholders): Json {
  const project = { ...snapshot.project, id: ids.known(snapshot.project.id) ?? snapshot.project.id };
  for (const [name, entry] of Object.entries(scenario.projects)) {
    if (!equal(entry.project, project)) continue;
    const fingerprintOk = entry.contentFingerprint === null || entry.contentFingerprint === snapshot.contentFingerprint;
    if (fingerprintOk && entry.serializedBytes === snapshot.serializedBytes) return name;
  }
  return snapshot;
}

function equal(a: unknown, b: unknown): boolean {
  try {
    expect(a).toEqual(b);
    return true;
  } catch {
    return false;
  }
}

function normalise(records: Json[], ids: Placeholders): Json[] {
  for (const record of [...records].sort((a, b) => (a.canvasId < b.canvasId ? -1 : 1))) {
    if (!named.has(record.canvasId)) ids.name(record.canvasId, 'copy');
  }
  const rows = records.map((record) => {
    expect(record.accountId).toBe(scenario.account);
    const canvasId = ids.known(record.canvasId) ?? record.canvasId;
    return { record, canvasId };
  });
  rows.sort((a, b) => (a.canvasId < b.canvasId ? -1 : a.canvasId > b.canvasId ? 1 : 0));
  return rows.map(({ record, canvasId }) => {
    const { accountId: _account, ...rest } = record;
    const out: Json = { ...rest, canvasId, localProjectId: ids.known(record.localProjectId) ?? record.localProjectId };
    out.latest = snapshot_name(record.latest, ids);
    if (record.pending) {
      const { accountId: pendingAccount, ...pending } = record.pending;
      expect(pendingAccount).toBe(scenario.account);
      out.pending = {
        ...pending,
        canvasId: ids.known(pending.canvasId) ?? pending.canvasId,
        mutationId: ids.name(pending.mutationId, 'mutation'),
        snapshot: snapshot_name(pending.snapshot, ids),
      };
    }
    if (record.lastAcknowledgement) {
      out.lastAcknowledgement = { ...record.lastAcknowledgement, mutationId: ids.name(record.lastAcknowledgement.mutationId, 'mutation') };
    }
    return out;
  });
}

async function run_step(outbox: WebOutbox, step: Step, ids: Placeholders): Promise<unknown> {
  const context = test_context();
  const canvas = step.canvasId ?? '';
  switch (step.do) {
    case 'save':
      return outbox.saveWorkspace(expand(step.workspace!), context);
    case 'enable':
      return outbox.enableCanvas(canvas, context);
    case 'ack':
      return outbox.acknowledge(canvas, ids.id(step.mutationId!), step.revision!, context);
    case 'block':
      return outbox.block(canvas, ids.id(step.mutationId!), step.reason!, context);
    case 'resume':
      return outbox.resume(canvas, step.reason!);
    case 'adopt':
      return outbox.adopt(project_named(step.project!), step.revision!, context);
    case 'resolve':
      return outbox.resolveConflict(project_named(step.project!), step.revision!, context);
    case 'markLive': {
      // The stored cloud workspace, with replace's project in place of its entry.
      const stored = (await stored_workspace(outbox)) as Workspace;
      const replace = step.document?.replace;
      const swapped = replace ? project_named(replace) : null;
      const document = { ...stored, projects: stored.projects.map((entry) => (swapped && entry.id === swapped.id ? swapped : entry)) };
      const expected = step.expectedMutation ? ids.id(step.expectedMutation) : null;
      return outbox.markLive(document, ids.id(step.canvasId!), step.binding!, expected, context);
    }
  }
}

function stored_workspace(outbox: WebOutbox): Promise<Json> {
  return new Promise((resolve) => {
    const request = outbox.database.transaction('state').objectStore('state').get('workspace');
    request.onsuccess = () => resolve(request.result);
  });
}

describe('the shared outbox scenario on the browser outbox', () => {
  let outbox: WebOutbox;
  const ids = new Placeholders();
  let expected: Json[] = [];
  let expectedBindings: Record<string, string> = {};

  beforeAll(async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: new Date(scenario.now) });
    outbox = await WebOutbox.open(scenario.account, new IDBFactory());
  });

  afterAll(() => {
    vi.useRealTimers();
    outbox.database.close();
  });

  it.each(Object.entries(scenario.projects))('describes %s as the native outbox does', async (_name, entry) => {
    const { describe_cloud_canvas } = await import('./canvasDescription');
    // A drawn id is 36 characters long, whatever its placeholder.
    const drawn = entry.contentFingerprint === null;
    const snapshot = await describe_cloud_canvas(drawn ? { ...entry.project, id: crypto.randomUUID() } : entry.project);
    expect(snapshot.serializedBytes).toBe(entry.serializedBytes);
    if (entry.contentFingerprint !== null) expect(snapshot.contentFingerprint).toBe(entry.contentFingerprint);
  });

  // The steps build on each other: each one runs in order inside its own case.
  it.each(scenario.steps.map((step, index) => [index + 1, step.do, step] as const))('step %i: %s', async (_index, _name, step) => {
    const outcome = await run_step(outbox, step, ids).then(
      () => null,
      (error: Error) => error.message,
    );
    expect(outcome).toBe(step.error?.web ?? null);
    expected = step.web?.records ?? step.records ?? expected;
    expect(normalise(await outbox.list(), ids)).toEqual(expected);
    expectedBindings = step.bindings ?? expectedBindings;
    const bindings = Object.fromEntries(Object.entries(await outbox.liveBindings()).map(([id, text]) => [ids.known(id) ?? id, text]));
    expect(bindings).toEqual(expectedBindings);
    const workspace = step.web?.workspace ?? step.workspace;
    if (workspace && step.do !== 'save') {
      const stored = await stored_workspace(outbox);
      expect({
        activeProjectId: ids.known(stored.activeProjectId) ?? stored.activeProjectId,
        projects: stored.projects.map((project: Project) => ids.known(project.id) ?? project.id),
      }).toEqual(workspace);
    }
  });
});

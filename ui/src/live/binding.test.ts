// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { test_context } from '../cloud/testing/webOutboxFixtures';
import type { CanvasState } from '../cloud/sync/records';
import { decode_live_binding, encode_live_binding, load_live_bindings, request_mark_live, type LiveBindingPort } from './binding';

const CANVAS = 'a1111111-1111-4111-8111-111111111111';

describe('binding texts', () => {
  it.each([
    ['off:0:r1', { enabled: false, generation: 0, revision: 'r1' }],
    ['r1', { enabled: true, generation: 0, revision: 'r1' }],
    ['on:4:r1', { enabled: true, generation: 4, revision: 'r1' }],
    ['on:12:a:b', { enabled: true, generation: 12, revision: 'a:b' }],
    ['on:x:r1', { enabled: true, generation: 0, revision: 'on:x:r1' }],
    ['off:3:', { enabled: true, generation: 0, revision: 'off:3:' }],
    ['', { enabled: false, generation: 0, revision: '' }],
    [undefined, { enabled: false, generation: 0, revision: '' }],
  ])('decodes %j', (text, binding) => {
    expect(decode_live_binding(text)).toEqual(binding);
  });

  it.each([
    [['r1', 0, true], 'r1'],
    [['r1', 0, false], 'off:0:r1'],
    [['r1', 4, true], 'on:4:r1'],
    [['r1', 4, false], 'off:4:r1'],
  ] as const)('encodes %j as %s and back', ([revision, generation, enabled], text) => {
    expect(encode_live_binding(revision, generation, enabled)).toBe(text);
    expect(decode_live_binding(text)).toEqual({ revision, generation, enabled });
  });
});

function port(desktop: boolean, answer: unknown = {}) {
  const store = { markLive: vi.fn(async () => undefined), liveBindings: vi.fn(async () => answer as Record<string, string>) };
  const fake = {
    desktop,
    assertWorkspace: vi.fn(),
    invoke: vi.fn(async () => (desktop ? answer : null)),
    store: () => store,
  } satisfies LiveBindingPort;
  return { fake, store };
}

describe('the outbox calls', () => {
  it.each([true, false])('loads a checked map of bindings (desktop %s)', async (desktop) => {
    const { fake } = port(desktop, { [CANVAS]: 'on:1:rev-1' });
    expect(await load_live_bindings(test_context(), fake)).toEqual(new Map([[CANVAS, 'on:1:rev-1']]));
    expect(fake.assertWorkspace).toHaveBeenCalled();
    if (desktop) expect(fake.invoke).toHaveBeenCalledWith('cloud_live_bindings', {}, expect.anything());
  });

  it.each([
    [{ 'not an id': 'rev-1' }, 'Invalid cloud canvas'],
    [{ [CANVAS]: 'has blank' }, 'Invalid cloud revision'],
    [{ [CANVAS]: 7 }, 'Invalid cloud revision'],
    [['rev-1'], 'Invalid live bindings'],
  ])('refuses the answer %j', async (answer, message) => {
    await expect(load_live_bindings(test_context(), port(true, answer).fake)).rejects.toThrow(message);
  });

  it('asks the core to mark live with the pending mutation the state shows', async () => {
    const { fake } = port(true);
    const workspace = { schemaVersion: 3 as const, activeProjectId: CANVAS, projects: [] };
    const state = { pending: { mutationId: 'm-1' } } as unknown as CanvasState;
    await request_mark_live(workspace, CANVAS, 'rev-1', state, test_context(), fake);
    await request_mark_live(workspace, CANVAS, 'rev-2', null, test_context(), fake);
    expect(fake.invoke.mock.calls.map((call) => (call as unknown[]).slice(0, 2))).toEqual([
      ['cloud_mark_live', { workspace, canvasId: CANVAS, revision: 'rev-1', expectedMutation: 'm-1' }],
      ['cloud_mark_live', { workspace, canvasId: CANVAS, revision: 'rev-2', expectedMutation: null }],
    ]);
  });

  it('marks live in the browser outbox on the web, and checks the context after', async () => {
    const { fake, store } = port(false);
    let asserts = 0;
    const context = test_context({ onAssert: () => {
      asserts += 1;
      if (asserts === 1) throw new Error('Cancelled: account session changed');
    } });
    await expect(request_mark_live({ schemaVersion: 3, activeProjectId: CANVAS, projects: [] }, CANVAS, 'rev-1', undefined, context, fake)).rejects.toThrow('Cancelled');
    expect(store.markLive).toHaveBeenCalledWith(expect.anything(), CANVAS, 'rev-1', null, context);
  });
});

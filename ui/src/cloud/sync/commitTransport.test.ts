import { describe, expect, it } from 'vitest';
import { CloudSyncError, type CloudOperationContext } from '../operation';
import type { ApiAnswer } from '../cloudClient';
import { commit_transport, type RawRequest } from './commitTransport';
import { canvas_row, deferred, mutation_id, operation_context, signed_in_scope } from './syncFixtures';

interface Sent {
  method: string;
  path: string;
  body: unknown;
  revision: string | null | undefined;
}

function fake_raw(answers: ApiAnswer[]) {
  const sent: Sent[] = [];
  const raw: RawRequest = async (method, path, body, _context, _signal, revision) => {
    sent.push({ method, path, body, revision });
    const answer = answers.shift();
    if (!answer) throw new Error(`unexpected ${method} ${path}`);
    return answer;
  };
  return { raw, sent };
}

const no_uploads = async () => {
  throw new Error('no media expected');
};

describe('query', () => {
  const mutation = canvas_row(1).pending!;
  const context = operation_context(signed_in_scope());

  it.each([
    [{ status: 404, body: { code: 'not_found' } }, { status: 'not_found' }],
    [
      { status: 200, body: { operation: 'commit_manifest', resultId: 'rev-7' } },
      { status: 'committed', receipt: { mutationId: mutation_id(1), revision: 'rev-7' } },
    ],
  ])('answer %j gives %j', async (answer, expected) => {
    const { raw, sent } = fake_raw([answer]);
    await expect(commit_transport(raw, no_uploads).query(mutation, context)).resolves.toEqual(expected);
    expect(sent).toEqual([{ method: 'GET', path: `/mutations/${mutation_id(1)}`, body: undefined, revision: undefined }]);
  });

  it.each([
    [{ status: 200, body: { operation: 'delete_canvas', resultId: 'rev-7' } }, 'Mutation kind mismatch'],
    [{ status: 200, body: { operation: 'commit_manifest', resultId: '' } }, 'Invalid cloud revision'],
  ])('refuses %j', async (answer, message) => {
    const { raw } = fake_raw([answer]);
    await expect(commit_transport(raw, no_uploads).query(mutation, context)).rejects.toThrow(message);
  });

  it('turns other statuses into a failure of stage query', async () => {
    const { raw } = fake_raw([{ status: 503, body: { code: 'unavailable' } }]);
    await expect(commit_transport(raw, no_uploads).query(mutation, context)).rejects.toMatchObject({
      reason: 'retryable',
      stage: 'query',
      status: 503,
    });
  });
});

describe('commit', () => {
  it('uploads the distinct media at most three at once, keeps first-appearance order, and sends the manifest', async () => {
    const assets = ['a.png', 'b.mp4', 'a.png', 'c.png', 'd.png', 'b.mp4', 'e.png'];
    const mutation = canvas_row(1, { assets, baseRevision: null }).pending!;
    const context = operation_context(signed_in_scope());
    const gates = new Map<string, ReturnType<typeof deferred<void>>>();
    let running = 0;
    let most = 0;
    const upload = async (localAssetId: string, during: CloudOperationContext) => {
      expect(during).toBe(context);
      running += 1;
      most = Math.max(most, running);
      const gate = deferred();
      gates.set(localAssetId, gate);
      await gate.promise;
      running -= 1;
      return { localAssetId, assetId: `asset-${localAssetId.replace('.', '-')}`, bytes: localAssetId.length, extra: 1 };
    };
    const { raw, sent } = fake_raw([{ status: 201, body: { revision: 'rev-1' } }]);
    const done = commit_transport(raw, upload).commit(mutation, context);
    // Finish the later uploads first, so the order of completion differs from the order of use.
    const finish = async (id: string) => {
      while (!gates.has(id)) await new Promise((resolve) => setTimeout(resolve, 0));
      gates.get(id)!.resolve();
    };
    for (const id of ['c.png', 'b.mp4', 'a.png', 'e.png', 'd.png']) await finish(id);
    await expect(done).resolves.toEqual({ mutationId: mutation.mutationId, revision: 'rev-1' });
    expect(most).toBe(3);
    expect(sent).toHaveLength(1);
    const [post] = sent;
    expect(post!.method).toBe('POST');
    expect(post!.path).toBe(`/canvases/${mutation.canvasId}/commits`);
    expect(post!.revision).toBeNull();
    expect(post!.body).toEqual({
      mutationId: mutation.mutationId,
      baseRevision: null,
      manifest: {
        syncProtocolVersion: 1,
        contentSchemaVersion: 3,
        canvasId: mutation.canvasId,
        project: mutation.snapshot.project,
        assets: ['a.png', 'b.mp4', 'c.png', 'd.png', 'e.png'].map((id) => ({
          localAssetId: id,
          assetId: `asset-${id.replace('.', '-')}`,
          bytes: id.length,
        })),
      },
    });
  });

  it('sends the base revision as the precondition and maps a 412 to a conflict of stage commit', async () => {
    const mutation = canvas_row(1, { baseRevision: 'rev-4' }).pending!;
    const { raw, sent } = fake_raw([{ status: 412, body: { code: 'revision_mismatch' } }]);
    await expect(commit_transport(raw, no_uploads).commit(mutation, operation_context(signed_in_scope()))).rejects.toMatchObject({
      reason: 'conflict',
      stage: 'commit',
    });
    expect(sent[0]!.revision).toBe('rev-4');
  });

  it('keeps the stage of a failed upload and sends no commit', async () => {
    const mutation = canvas_row(1, { assets: ['a.png', 'b.png'] }).pending!;
    const upload = async () => {
      throw new CloudSyncError('retryable', { stage: 'asset_part', status: 503 });
    };
    const { raw, sent } = fake_raw([]);
    await expect(commit_transport(raw, upload).commit(mutation, operation_context(signed_in_scope()))).rejects.toMatchObject({
      stage: 'asset_part',
    });
    expect(sent).toEqual([]);
  });

  it('sends nothing once the operation has ended during the uploads', async () => {
    const scope = signed_in_scope();
    const context = operation_context(scope);
    const mutation = canvas_row(1, { assets: ['a.png'] }).pending!;
    const upload = async (localAssetId: string) => {
      scope.switchAccount(null);
      return { localAssetId, assetId: 'asset-a', bytes: 1 };
    };
    const { raw, sent } = fake_raw([]);
    await expect(commit_transport(raw, upload).commit(mutation, context)).rejects.toThrow('Cancelled: account session changed');
    expect(sent).toEqual([]);
  });
});

import { describe, expect, it } from 'vitest';
import type { Collaboration } from '../accountAnswers';
import type { CloudOperationContext } from '../operation';
import { load_account_data, type AccountDataClient } from './accountData';

const ACCOUNT = 'a0000000-0000-4000-8000-000000000001';
const SHARED: Collaboration = { token: 'T'.repeat(43), canvasId: 'c0000000-0000-4000-8000-000000000001', name: 'Plan', ownerName: 'Ann', updatedAt: 2, firstEditedAt: 1 };
const QUOTA = { usedBytes: 1, reservedBytes: 0, quotaBytes: 10, liveCanvasLimit: null, liveCanvasCount: 0 } as never;

function context(): CloudOperationContext {
  return { session: { accountId: ACCOUNT } as never, signal: new AbortController().signal, assertCurrent: () => undefined };
}

function client(fields: Partial<AccountDataClient>): AccountDataClient {
  return {
    quota: async () => QUOTA,
    listCanvases: async () => [],
    profile: async () => null,
    collaborations: async () => [SHARED],
    ...fields,
  };
}

// What the view holds after one refresh that started from a list of one older collaboration.
async function refresh(given: AccountDataClient, current: () => string | null = () => ACCOUNT) {
  const held = { collaborations: [{ ...SHARED, token: 'O'.repeat(43) }] as Collaboration[], quota: null as unknown };
  const run = load_account_data(given, context(), {
    currentAccount: current,
    quota: (value) => {
      held.quota = value;
    },
    canvases: () => undefined,
    profile: () => undefined,
    collaborations: (rows) => {
      held.collaborations = rows;
    },
  });
  return { held, run };
}

describe('the account data refresh', () => {
  it.each([
    ['a successful refresh replaces the collaborations', client({}), [SHARED.token]],
    ['a failed collaborations call leaves them', client({ collaborations: async () => Promise.reject(new Error('down')) }), ['O'.repeat(43)]],
    ['a failed profile call does not stop them', client({ profile: async () => Promise.reject(new Error('down')) }), [SHARED.token]],
  ])('%s', async (_name, given, tokens) => {
    const { held, run } = await refresh(given);
    await run;
    expect(held.collaborations.map((entry) => entry.token)).toEqual(tokens);
  });

  it('keeps nothing of an answer that arrives after the account changed, nor after a failed list', async () => {
    let account: string | null = ACCOUNT;
    const late = await refresh(client({ listCanvases: async () => ((account = null), []) }), () => account);
    await late.run;
    expect(late.held.quota).toBeNull();
    expect(late.held.collaborations[0]!.token).toBe('O'.repeat(43));
    const failed = await refresh(client({ listCanvases: async () => Promise.reject(new Error('down')) }));
    await expect(failed.run).rejects.toThrow('down');
    expect(failed.held.collaborations[0]!.token).toBe('O'.repeat(43));
  });
});

// The cloud client's transport and the feedback dialog on a page of their own: the tests call
// window.__plumweftCloudApi.raw from the outside and drive the dialog through its button.

import { useEffect, useState } from 'react';
import { CloudClient } from '../src/cloud/cloudClient';
import { CloudSessionScope, create_operation_context, type CloudOperationContext } from '../src/cloud/operation';
import { IS_DESKTOP, host_transport } from '../src/frame/bridge/transport';
import { translate } from '../src/frame/i18n/translate';
import { FeedbackDialog } from '../src/feedback/FeedbackDialog';

declare global {
  var __plumweftCloudApi:
    | { raw(method: 'GET' | 'POST' | 'DELETE', path: string, body?: unknown, revision?: string | null): Promise<unknown> }
    | undefined;
}

// The desktop's context stands for the signed-in session the core reports.
async function desktop_context(): Promise<CloudOperationContext> {
  const status = (await host_transport().invoke('cloud_auth_metadata')) as { accountId: string; expiresAt: number };
  const scope = new CloudSessionScope('production');
  scope.switchAccount(status.accountId);
  return create_operation_context({
    scope,
    signedIn: () => ({ accountId: status.accountId, expiresAt: status.expiresAt }),
    viewOpen: () => true,
  });
}

function failure_of(error: unknown) {
  const record = typeof error === 'object' && error !== null ? (error as Record<string, unknown>) : {};
  return { error: error instanceof Error ? error.message : String(error), reason: record.reason, status: record.status };
}

export function CloudApiPage() {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const client = new CloudClient({ origin: null });
    globalThis.__plumweftCloudApi = {
      async raw(method, path, body, revision) {
        try {
          const context = IS_DESKTOP ? await desktop_context() : undefined;
          return await client.raw(method, path, body, context, undefined, revision);
        } catch (error) {
          return failure_of(error);
        }
      },
    };
    return () => {
      globalThis.__plumweftCloudApi = undefined;
    };
  }, []);
  return (
    <>
      <button type="button" data-testid="open-feedback" onClick={() => setOpen(true)}>
        {translate('提建议')}
      </button>
      {open ? <FeedbackDialog onClose={() => setOpen(false)} /> : null}
    </>
  );
}

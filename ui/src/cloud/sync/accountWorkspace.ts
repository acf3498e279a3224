// Cloud work that touches the outbox runs only while the account's own workspace is open.

import { assert_cloud_scope } from '../../frame/bridge/workspaceBridge';
import type { CloudOperationContext } from '../operation';

export function assert_account_workspace(context: CloudOperationContext): void {
  assert_cloud_scope({ accountId: context.session.accountId, assertCurrent: () => context.assertCurrent() });
}

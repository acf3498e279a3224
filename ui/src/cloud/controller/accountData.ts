// Loading what the account views show: quota and canvas list together, then profile and
// collaborations. An answer that arrives after the account changed is dropped.

import type { AccountProfile, AccountQuota, Collaboration } from '../accountAnswers';
import type { CloudOperationContext } from '../operation';
import type { ServerCanvasRow } from '../sync/watch';

export interface AccountDataClient {
  quota(context: CloudOperationContext): Promise<AccountQuota>;
  listCanvases(context: CloudOperationContext): Promise<ServerCanvasRow[]>;
  profile(context: CloudOperationContext): Promise<AccountProfile | null>;
  collaborations(context: CloudOperationContext): Promise<Collaboration[]>;
}

export interface AccountDataSink {
  // The account the view holds now, or null.
  currentAccount(): string | null;
  quota(value: AccountQuota): void;
  canvases(rows: ServerCanvasRow[]): void;
  profile(value: AccountProfile | null): void;
  collaborations(rows: Collaboration[]): void;
}

export async function load_account_data(
  client: AccountDataClient,
  context: CloudOperationContext,
  sink: AccountDataSink,
): Promise<void> {
  const account = context.session.accountId;
  const mine = () => sink.currentAccount() === account && !context.signal.aborted;
  const [quota, canvases] = await Promise.all([client.quota(context), client.listCanvases(context)]);
  if (!mine()) return;
  sink.quota(quota);
  sink.canvases(canvases);
  const [profile, collaborations] = await Promise.allSettled([client.profile(context), client.collaborations(context)]);
  if (!mine()) return;
  if (profile.status === 'fulfilled') sink.profile(profile.value);
  if (collaborations.status === 'fulfilled') sink.collaborations(collaborations.value);
}

// The one cloud client of a page. The account gate and the main view's controller share it:
// what the core last said about a sign-out and the session-ended listeners live with it.

import { IS_DESKTOP } from '../frame/bridge/transport';
import { hostInfo } from '../host/runtime';
import { CloudClient } from './cloudClient';

let client: CloudClient | null = null;

export function app_cloud_client(): CloudClient {
  client ??= new CloudClient({ origin: IS_DESKTOP ? (hostInfo?.cloudOrigin ?? null) : globalThis.location.origin });
  return client;
}

// What the account gate hands the main view it mounts; the main view lives in the editor's
// chunk, which the gate loads only once it knows the outcome of its check.

import type { AccountNotice } from '../controller/accountState';

export interface MainViewProps {
  // The web edition keeps every canvas in the account; it has no local workspace to fall back to.
  readonly cloudOnly: boolean;
  // The core's device hint for the credential repair instructions (desktop), as the gate got it.
  readonly deviceHint: unknown;
  // The main view's controller holds no session after its own check, or lost it.
  readonly onSignedOut: (notice: AccountNotice | null) => void;
}

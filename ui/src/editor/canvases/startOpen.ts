// Opening a canvas by itself when the signed-in user arrives, until the user takes over.

import type { CloudState } from './cloudController';

export const START_OPEN_ATTEMPTS = 3;

export interface StartOpenInputs {
  readonly signedIn: boolean;
  /** See `startListKnown`. */
  readonly listKnown: boolean;
  /** A media operation, an account activity or a workspace switch is running. */
  readonly busy: boolean;
  /** The open workspace is loaded: before, an opening is refused at once, and the three
   *  attempts were spent within a moment while the account's workspace loaded. */
  readonly workspaceReady: boolean;
  readonly cloudActive: boolean;
  /** The cloud row ids in the stored order. */
  readonly cloudRowIds: readonly string[];
}

/** The account's list can be trusted: its quota arrived, or the service is out of reach (the
 *  device offline, or the service not answering on a working network) for a known account,
 *  whose canvases cached on this device are then what the list holds. */
export function startListKnown(state: Pick<CloudState, 'quota' | 'online' | 'reachable' | 'session'>): boolean {
  if (state.quota !== null) return true;
  return (!state.online || !state.reachable) && state.session !== null;
}

export type StartOpenStep = { readonly kind: 'wait' } | { readonly kind: 'end' } | { readonly kind: 'open'; readonly rowId: string };

export function startOpenStep(inputs: StartOpenInputs): StartOpenStep {
  if (!inputs.signedIn || inputs.busy || !inputs.workspaceReady || !inputs.listKnown) return { kind: 'wait' };
  const first = inputs.cloudRowIds[0];
  if (inputs.cloudActive || first === undefined) return { kind: 'end' };
  return { kind: 'open', rowId: first };
}

/** One rule per shell mount: feed it the state whenever it changes; stop() on the user's first key or pointer press. */
export class StartOpener {
  private ended = false;
  private attempts = 0;
  private running = false;

  constructor(private readonly open: (rowId: string) => Promise<boolean>) {}

  get done(): boolean {
    return this.ended;
  }

  stop(): void {
    this.ended = true;
  }

  /** Answers the attempt it started, if any, so that a caller can evaluate again once it settles. */
  evaluate(inputs: StartOpenInputs): Promise<void> | null {
    if (this.ended || this.running) return null;
    const step = startOpenStep(inputs);
    if (step.kind === 'end') this.ended = true;
    if (step.kind !== 'open') return null;
    this.running = true;
    this.attempts += 1;
    return this.open(step.rowId)
      .catch(() => false)
      .then((opened) => {
        this.running = false;
        if (opened || this.attempts >= START_OPEN_ATTEMPTS) this.ended = true;
      });
  }
}

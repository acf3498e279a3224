// What the account views see of the controller, and the small store that tells them when it
// changes. Every change makes a new state object, so a view can compare by identity.

import type { AccountProfile, AccountQuota, Collaboration } from '../accountAnswers';
import type { CloudState } from '../cloudControllerTypes';

export type AccountActivity = 'checking' | 'requesting' | 'verifying' | 'signing_in' | 'signing_out' | 'refreshing';

export interface AccountNotice {
  readonly message: string;
  readonly error: boolean;
  readonly detail?: string;
}

// The account keys the canvas list reads are the same here, so one state serves both views.
export interface AccountState extends Pick<CloudState, 'signedIn' | 'available' | 'online' | 'activity' | 'quota' | 'session'> {
  readonly signedIn: boolean;
  readonly available: boolean;
  readonly online: boolean;
  // The service answered the last load of the account data, or none failed yet: a network
  // error, time-out or busy answer on a working network says it cannot be reached.
  readonly reachable: boolean;
  // An account kind above, or a canvas operation's own kind.
  readonly activity: string | null;
  readonly notice: AccountNotice | null;
  readonly hasChallenge: boolean;
  readonly challengeEmail: string | null;
  // Epoch milliseconds.
  readonly resendAt: number;
  readonly quota: AccountQuota | null;
  readonly profile: AccountProfile | null;
  // Whether the first load of the account data since the session began has ended, so that
  // a missing profile name means there is none rather than that it has not arrived.
  readonly profileKnown: boolean;
  // Whether the start-up check has ended (answered, failed, or overtaken by a sign-in): before
  // it, signed out only means not known yet. True from the start where there is no service.
  readonly checked: boolean;
  readonly collaborations: readonly Collaboration[];
  // The view session's account and effective expiry (Unix seconds).
  readonly session: { readonly accountId: string; readonly expiresAt: number } | null;
}

export const INITIAL_ACCOUNT_STATE: AccountState = Object.freeze({
  signedIn: false,
  available: false,
  online: true,
  reachable: true,
  activity: null,
  notice: null,
  hasChallenge: false,
  challengeEmail: null,
  resendAt: 0,
  quota: null,
  profile: null,
  profileKnown: false,
  checked: false,
  collaborations: [],
  session: null,
});

export class AccountStore {
  private current: AccountState;
  private readonly listeners = new Set<() => void>();

  constructor(initial: Partial<AccountState> = {}) {
    this.current = { ...INITIAL_ACCOUNT_STATE, ...initial };
  }

  get state(): AccountState {
    return this.current;
  }

  update(change: Partial<AccountState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): AccountState => this.current;
}

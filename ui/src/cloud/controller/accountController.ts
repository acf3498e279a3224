// The main view's account side: the adopted view session, every account operation through the
// one busy guard, the start-up and background checks, the session's expiry, and the one-time
// code challenge with its resend cooldown.

import type { AccountProfile, AccountQuota, Collaboration, DeviceSession, LocalSession, OtpChallenge } from '../accountAnswers';
import type { SignedOutReason } from '../cloudClient';
import {
  CloudSessionScope,
  CloudSyncError,
  cancellation_error,
  create_operation_context,
  type CloudOperationContext,
} from '../operation';
import type { CloudViewSession } from '../session';
import type { SyncTimers } from '../sync/engine';
import type { ServerCanvasRow } from '../sync/watch';
import { load_account_data, type AccountDataClient } from './accountData';
import { AccountStore, type AccountNotice, type AccountState } from './accountState';
import { CANCELLED_TEXT, OperationGuard, type FailureMessage } from './operationGuard';
import { BackgroundChecks, ExpiryTimer, type Clock } from './sessionTimers';
import { account_failure_message } from './failureMessage';
import { translate } from '../../frame/i18n/translate';
import { record_operation_failure } from '../syncDiagnostics';

export const RESEND_COOLDOWN_MS = 60000;

export const TEXTS = {
  checkOffline: '暂时无法检查登录状态。恢复联网后会自动重试。',
  checkFailed: '暂时无法检查登录状态，你可以重新尝试登录。',
  unreadable: '无法读取这台电脑上保存的登录信息，请重新登录。',
  deviceLimit: '已在其他设备登录，这台已退出，未同步的修改已保留。',
  remote: '这台设备已被你在其他设备上退出登录，未同步的修改已保留。',
  expired: '登录已过期。请重新登录以打开云画布。',
  challengeExpired: '本次登录请求已过期，请重新获取验证码。',
  signedIn: '已登录。请选择要打开或上传的画布。',
  signedOut: '已退出账号。',
} as const;

export interface AccountClient extends AccountDataClient {
  readonly enabled: boolean;
  localSession(signal?: AbortSignal): Promise<LocalSession>;
  me(signal?: AbortSignal): Promise<CloudViewSession | null>;
  requestOtp(email: string, signal?: AbortSignal): Promise<OtpChallenge>;
  verifyOtp(challenge: string, token: string, signal?: AbortSignal): Promise<CloudViewSession>;
  signInPassword(email: string, password: string, signal?: AbortSignal): Promise<CloudViewSession>;
  signInBrowser(signal?: AbortSignal): Promise<CloudViewSession>;
  logout(signal?: AbortSignal): Promise<void>;
  devices(context: CloudOperationContext): Promise<DeviceSession[]>;
  signOutDevice(id: string, context: CloudOperationContext): Promise<void>;
  signedOutReason(): SignedOutReason | null;
  signInUnreadable(): boolean;
  onSessionEnded(listener: () => void): () => void;
}

export interface AccountWorkspace {
  mode(): 'local' | 'cloud';
  // Through the view's scope transition.
  switchTo(mode: 'local' | 'cloud', session: CloudViewSession | null): Promise<void>;
  flush(): Promise<void>;
  forgetCanvasSync(): void;
}

export interface AccountSync {
  pause(): void;
  resume(): void;
  stopWatcher(): void;
}

export interface AccountPage {
  online(): boolean;
  hidden(): boolean;
  // Listeners for "online", "offline" and "focus"; each answers its remover.
  on(event: 'online' | 'offline' | 'focus', listener: () => void): () => void;
}

export interface AccountControllerDeps {
  client: AccountClient;
  workspace: AccountWorkspace;
  sync: AccountSync;
  page: AccountPage;
  // The message table of the account views by default, with the core's device hint.
  messageOf?: (error: unknown) => FailureMessage;
  deviceHint?: unknown;
  // The view's failure log by default.
  recordFailure?: (op: string, error: unknown, note?: string) => void;
  desktop: boolean;
  environment?: string;
  timers?: SyncTimers;
  clock?: Clock;
  // Forgets the account's history and sync details when the session changes.
  forgetAccountDetails?: () => void;
  canvases?: (rows: ServerCanvasRow[]) => void;
  // The view holds no session after its start-up check or lost it; the notice says why.
  onSignedOut?: (notice: AccountNotice | null) => void;
}

interface PendingChallenge {
  readonly value: string;
  readonly expiresAt: number;
  readonly email: string;
}

const DEFAULT_TIMERS: SyncTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function is_retryable(error: unknown): boolean {
  if (error instanceof CloudSyncError) return error.reason === 'retryable';
  const text = error instanceof Error ? error.message : error;
  return text === 'cloud_network_unavailable';
}

export class AccountController {
  readonly store: AccountStore;
  private readonly deps: AccountControllerDeps;
  private readonly timers: SyncTimers;
  private readonly clock: Clock;
  private readonly scope: CloudSessionScope;
  private readonly guard: OperationGuard;
  private readonly expiry: ExpiryTimer;
  private readonly challengeTimer: ExpiryTimer;
  private readonly checks: BackgroundChecks;
  private current: CloudViewSession | null = null;
  private refreshed: { accountId: string; expiresAt: number } | null = null;
  private challenge: PendingChallenge | null = null;
  private open = true;
  private checking = false;
  private checkAbort = new AbortController();
  private startupRunning = false;
  private onlineDuringStartup = false;
  private retryStartupOnOnline = false;
  private reloadingData = false;
  private readonly removers: (() => void)[] = [];
  private readonly messageOf: (error: unknown) => FailureMessage;

  constructor(deps: AccountControllerDeps) {
    this.deps = deps;
    this.messageOf = deps.messageOf ?? account_failure_message(deps.deviceHint);
    this.timers = deps.timers ?? DEFAULT_TIMERS;
    this.clock = deps.clock ?? { now: Date.now };
    this.scope = new CloudSessionScope(deps.environment ?? 'production');
    this.store = new AccountStore({ available: deps.client.enabled, online: deps.page.online(), checked: !deps.client.enabled });
    this.guard = new OperationGuard({
      store: this.store,
      viewOpen: () => this.open,
      recordFailure: deps.recordFailure ?? record_operation_failure,
      messageOf: this.messageOf,
    });
    this.expiry = new ExpiryTimer(this.timers, this.clock, () => this.endViewSession(TEXTS.expired));
    this.challengeTimer = new ExpiryTimer(this.timers, this.clock, () => this.expireChallenge());
    this.checks = new BackgroundChecks(this.timers, this.clock, () => void this.backgroundCheck());
    this.removers.push(
      deps.page.on('online', () => this.wentOnline()),
      deps.page.on('offline', () => this.store.update({ online: false })),
      deps.page.on('focus', () => this.regainedFocus()),
      deps.client.onSessionEnded(() => {
        if (this.current !== null) this.checks.sessionEnded();
      }),
    );
  }

  get disposed(): boolean {
    return !this.open;
  }

  get state(): AccountState {
    return this.store.state;
  }

  // The view session with the effective expiry.
  get session(): CloudViewSession | null {
    const session = this.current;
    if (session === null) return null;
    return { ...session, expiresAt: this.effectiveExpiry()! };
  }

  private effectiveExpiry(): number | null {
    const session = this.current;
    if (session === null) return null;
    const later = this.refreshed?.accountId === session.accountId ? this.refreshed.expiresAt : 0;
    return Math.max(session.expiresAt, later);
  }

  operationContext(signal?: AbortSignal): CloudOperationContext {
    return create_operation_context({
      scope: this.scope,
      signedIn: () => this.session,
      viewOpen: () => this.open,
      nowSeconds: () => Math.floor(this.clock.now() / 1000),
      signal,
    });
  }

  // ---- session ----------------------------------------------------------------------------

  adopt_view_session(session: CloudViewSession | null): void {
    this.deps.sync.stopWatcher();
    this.scope.switchAccount(session?.accountId ?? null);
    this.current = session;
    this.refreshed = null;
    this.deps.forgetAccountDetails?.();
    this.deps.canvases?.([]);
    this.dropChallenge();
    this.store.update({ signedIn: session !== null, quota: null, profile: null, profileKnown: false, collaborations: [], reachable: true });
    this.armExpiry();
    if (session !== null) this.checks.start();
    else this.checks.stop();
  }

  private armExpiry(): void {
    const expiresAt = this.effectiveExpiry();
    const session = this.current;
    this.store.update({ session: session === null ? null : { accountId: session.accountId, expiresAt: expiresAt! } });
    this.expiry.set(expiresAt === null ? null : expiresAt * 1000);
  }

  // Ends the view's session (only when it is still the one that asked): no native sign-out,
  // the core's own status check removes an expired or refused session.
  private endViewSession(message: string, session = this.current): void {
    if (session === null || session !== this.current) return;
    // A sign-out under way ends this session itself: the service refusing it meanwhile (the
    // logout's own effect on requests still in flight) is no expiry to tell the user of, and
    // cancelling the sign-out for it would drop its own ending.
    if (this.store.state.activity === 'signing_out') return;
    this.cancel(false);
    void this.guard.run('signing_out', async () => {
      await this.deps.workspace.switchTo('local', null);
      this.adopt_view_session(null);
      const notice = { message: translate(message), error: true };
      this.store.update({ notice });
      this.deps.onSignedOut?.(notice);
    });
  }

  cancel(tell = true): void {
    const kind = this.guard.cancel();
    this.deps.sync.stopWatcher();
    this.deps.sync.pause();
    if (kind === 'requesting' || kind === 'verifying') this.dropChallenge();
    this.store.update({ activity: null, ...(tell && kind !== null ? { notice: { message: translate(CANCELLED_TEXT), error: false } } : {}) });
  }

  // ---- checks -----------------------------------------------------------------------------

  async startupCheck(): Promise<void> {
    if (!this.deps.client.enabled || this.startupRunning) return;
    this.startupRunning = true;
    this.onlineDuringStartup = false;
    this.retryStartupOnOnline = false;
    this.store.update({ activity: 'checking' });
    const signal = this.checkAbort.signal;
    const before = this.current;
    let stored = false;
    try {
      if (this.deps.desktop) {
        try {
          stored = (await this.deps.client.localSession(signal)).state !== 'none';
        } catch {
          stored = false;
        }
      }
      let answer: CloudViewSession | null;
      try {
        answer = await this.deps.client.me(signal);
      } catch (error) {
        if (!this.open || signal.aborted) return;
        this.startupFailed(error);
        return;
      }
      if (!this.open || signal.aborted) return;
      // A sign-in finished while the check ran: its session is newer than this answer.
      if (this.current !== before) {
        if (this.store.state.activity === 'checking') this.store.update({ activity: null });
        return;
      }
      this.adopt_view_session(answer);
      const notice = answer === null ? this.signedOutNotice(stored) : null;
      this.store.update({ activity: null, notice });
      if (answer === null) this.deps.onSignedOut?.(notice);
      else void this.loadAccountData().catch(() => undefined);
    } finally {
      this.startupRunning = false;
      if (this.open && !this.store.state.checked) this.store.update({ checked: true });
      // The network came back while this check was failing for the lack of it.
      if (this.retryStartupOnOnline && this.onlineDuringStartup && this.open) {
        this.retryStartupOnOnline = false;
        void this.startupCheck();
      }
    }
  }

  private startupFailed(error: unknown): void {
    const retryable = is_retryable(error);
    const described = this.messageOf(error);
    const message = described.credential ? described.message : translate(retryable ? TEXTS.checkOffline : TEXTS.checkFailed);
    this.retryStartupOnOnline = retryable;
    this.store.update({
      activity: null,
      notice: { message, error: true, ...(described.credential && described.detail ? { detail: described.detail } : {}) },
    });
  }

  private signedOutNotice(stored: boolean): AccountNotice | null {
    const client = this.deps.client;
    if (client.signInUnreadable()) return { message: translate(TEXTS.unreadable), error: true };
    const reason = this.reasonText(client.signedOutReason());
    if (reason !== null) return { message: translate(reason), error: true };
    if (stored) return { message: translate(TEXTS.expired), error: true };
    return null;
  }

  private reasonText(reason: SignedOutReason | null): string | null {
    if (reason === 'device_limit') return TEXTS.deviceLimit;
    if (reason === 'remote') return TEXTS.remote;
    return null;
  }

  private wentOnline(): void {
    this.store.update({ online: true });
    if (this.startupRunning) {
      this.onlineDuringStartup = true;
      return;
    }
    if (this.retryStartupOnOnline) {
      this.retryStartupOnOnline = false;
      void this.startupCheck();
    }
  }

  private async backgroundCheck(): Promise<void> {
    const session = this.current;
    if (session === null || this.checking || !this.deps.page.online()) return;
    this.checking = true;
    try {
      const answer = await this.deps.client.me(this.checkAbort.signal);
      if (!this.open || session !== this.current) return;
      if (answer === null) {
        this.endViewSession(this.reasonText(this.deps.client.signedOutReason()) ?? TEXTS.expired, session);
      } else if (answer.accountId === session.accountId && answer.expiresAt > this.effectiveExpiry()!) {
        this.refreshed = { accountId: answer.accountId, expiresAt: answer.expiresAt };
        this.armExpiry();
      }
    } catch {
      // A failed background check changes nothing; the next one tries again.
    } finally {
      this.checking = false;
    }
  }

  private regainedFocus(): void {
    if (this.current === null || this.deps.page.hidden() || !this.deps.page.online() || this.guard.isRunning()) return;
    void this.loadAccountData().catch(() => undefined);
  }

  // ---- account data -----------------------------------------------------------------------

  async loadAccountData(signal?: AbortSignal): Promise<void> {
    const context = this.operationContext(signal);
    const account = context.session.accountId;
    const mine = () => this.current?.accountId === account;
    try {
      await this.loadAccountDataWith(context);
      if (mine() && !this.store.state.reachable) this.store.update({ reachable: true });
    } catch (error) {
      if (mine() && is_retryable(error) && this.store.state.reachable) this.store.update({ reachable: false });
      throw error;
    } finally {
      if (this.current?.accountId === account && !this.store.state.profileKnown) this.store.update({ profileKnown: true });
    }
  }

  private async loadAccountDataWith(context: CloudOperationContext): Promise<void> {
    await load_account_data(this.deps.client, context, {
      currentAccount: () => this.current?.accountId ?? null,
      quota: (quota: AccountQuota) => this.store.update({ quota }),
      canvases: (rows) => this.deps.canvases?.(rows),
      profile: (profile: AccountProfile | null) => this.store.update({ profile }),
      collaborations: (collaborations: Collaboration[]) => this.store.update({ collaborations }),
    });
  }

  // The service answered another request (the sync watch's look at the account's canvases)
  // while the account data could not be loaded: it is loaded again.
  serviceAnswered(): void {
    if (this.current === null || this.store.state.reachable || this.reloadingData) return;
    this.reloadingData = true;
    void this.loadAccountData()
      .catch(() => undefined)
      .finally(() => {
        this.reloadingData = false;
      });
  }

  devices(): Promise<DeviceSession[]> {
    return this.deps.client.devices(this.operationContext());
  }

  signOutDevice(id: string): Promise<void> {
    return this.deps.client.signOutDevice(id, this.operationContext());
  }

  // ---- code challenge ---------------------------------------------------------------------

  private dropChallenge(): void {
    this.challenge = null;
    this.challengeTimer.clear();
    this.store.update({ hasChallenge: false, challengeEmail: null });
  }

  private expireChallenge(): void {
    if (this.challenge === null) return;
    this.dropChallenge();
    this.store.update({ notice: { message: translate(TEXTS.challengeExpired), error: true } });
  }

  async requestCode(email: string): Promise<void> {
    if (this.clock.now() < this.store.state.resendAt || this.current !== null) return;
    const address = email.trim().toLowerCase();
    if (address === '') return;
    await this.guard.run('requesting', async (signal) => {
      this.dropChallenge();
      this.store.update({ resendAt: this.clock.now() + RESEND_COOLDOWN_MS });
      const answer = await this.deps.client.requestOtp(address, signal);
      if (signal.aborted) throw cancellation_error();
      this.challenge = { value: answer.challenge, expiresAt: answer.expiresAt, email: address };
      this.store.update({ hasChallenge: true, challengeEmail: address });
      this.challengeTimer.set(answer.expiresAt * 1000);
    });
  }

  async verifyCode(code: string): Promise<void> {
    const challenge = this.challenge;
    if (challenge === null || this.current !== null) return;
    await this.guard.run('verifying', async (signal) => {
      const session = await this.deps.client.verifyOtp(challenge.value, code, signal);
      this.signedIn(session, signal, TEXTS.signedIn);
      await this.loadAccountData(signal).catch(() => undefined);
    });
  }

  private signedIn(session: CloudViewSession, signal: AbortSignal, message?: string): void {
    if (signal.aborted) throw cancellation_error();
    this.adopt_view_session(session);
    this.deps.sync.resume();
    if (message !== undefined) this.store.update({ notice: { message: translate(message), error: false } });
  }

  async signInPassword(email: string, password: string): Promise<void> {
    await this.guard.run('signing_in', async (signal) => {
      if (this.current !== null) throw new Error('Login unavailable');
      const session = await this.deps.client.signInPassword(email.trim().toLowerCase(), password, signal);
      this.signedIn(session, signal);
      await this.loadAccountData(signal).catch(() => undefined);
    });
  }

  async signInBrowser(): Promise<void> {
    await this.guard.run('signing_in', async (signal) => {
      if (this.current !== null) throw new Error('Browser login unavailable');
      const session = await this.deps.client.signInBrowser(signal);
      this.signedIn(session, signal);
      await this.loadAccountData(signal).catch(() => undefined);
    });
  }

  resetCode(): void {
    this.dropChallenge();
  }

  // ---- sign-out and mode ------------------------------------------------------------------

  async signOut(): Promise<void> {
    await this.guard.run('signing_out', async (signal) => {
      const step = () => {
        if (signal.aborted) throw cancellation_error();
      };
      this.deps.sync.stopWatcher();
      this.deps.sync.pause();
      if (this.deps.workspace.mode() === 'cloud') await this.deps.workspace.switchTo('local', null);
      else await this.deps.workspace.flush();
      step();
      await this.deps.client.logout(signal);
      step();
      this.adopt_view_session(null);
      this.store.update({ notice: { message: translate(TEXTS.signedOut), error: false } });
    });
  }

  // `switched` runs once the account's workspace is open, before its data loads: a caller
  // that only needs the workspace need not wait on the network.
  async enterAccount(switched?: () => void): Promise<void> {
    await this.guard.run('refreshing', async (signal) => {
      await this.deps.workspace.switchTo('cloud', this.session);
      if (signal.aborted) throw cancellation_error();
      this.deps.sync.resume();
      switched?.();
      await this.loadAccountData(signal);
    });
  }

  async enterLocal(): Promise<void> {
    await this.guard.run('refreshing', async (signal) => {
      await this.deps.workspace.switchTo('local', this.session);
      if (signal.aborted) throw cancellation_error();
      this.deps.workspace.forgetCanvasSync();
    });
  }

  // The busy guard for canvas operations of the same view.
  run_cloud_operation<T>(kind: string, work: (signal: AbortSignal) => Promise<T>, passOn: true): Promise<T>;
  run_cloud_operation<T>(kind: string, work: (signal: AbortSignal) => Promise<T>, passOn?: false): Promise<T | undefined>;
  run_cloud_operation<T>(kind: string, work: (signal: AbortSignal) => Promise<T>, passOn = false): Promise<T | undefined> {
    return passOn ? this.guard.run(kind, work, true) : this.guard.run(kind, work, false);
  }

  // Unmounting the view: the running operation, the check and the watcher end, the scope resets.
  dispose(): void {
    this.open = false;
    this.guard.cancel();
    this.checkAbort.abort();
    this.deps.sync.stopWatcher();
    this.expiry.clear();
    this.challengeTimer.clear();
    this.checks.stop();
    for (const remove of this.removers.splice(0)) remove();
    this.scope.switchAccount(null);
  }
}

// One account or canvas operation at a time. The operation number and the abort controller
// make the late result of a cancelled or superseded operation harmless.

import { translate } from '../../frame/i18n/translate';
import { cancellation_error } from '../operation';
import type { AccountNotice, AccountStore } from './accountState';

export const BUSY_TEXT = '另一项云端操作还在进行，请稍候再试。';
export const CANCELLED_TEXT = '操作已取消，本机内容已保留。';
export const CODE_REJECTED_TEXT = '验证码未能通过验证，请检查验证码或重新获取。';

// The message of a failure; `credential` is set when a credential message applies.
export interface FailureMessage {
  readonly message: string;
  readonly detail?: string;
  readonly credential?: boolean;
}

export interface OperationGuardDeps {
  store: AccountStore;
  viewOpen: () => boolean;
  recordFailure: (op: string, error: unknown, note?: string) => void;
  messageOf: (error: unknown) => FailureMessage;
}

interface RunningOperation {
  readonly kind: string;
  readonly number: number;
  readonly controller: AbortController;
}

// The refusal of an operation asked while another runs: a cancellation, told apart by its text.
const BUSY_REFUSAL_MESSAGE = 'Busy with another cloud operation';

export function busy_refusal(): DOMException {
  return cancellation_error(BUSY_REFUSAL_MESSAGE);
}

export function refused_as_busy(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError' && error.message === BUSY_REFUSAL_MESSAGE;
}

// Sign-in failures are the user's own mistakes far more often than faults worth a log entry.
const UNRECORDED_KINDS = new Set(['requesting', 'verifying', 'signing_in']);

export class OperationGuard {
  private running: RunningOperation | null = null;
  private counter = 0;

  constructor(private readonly deps: OperationGuardDeps) {}

  get runningKind(): string | null {
    return this.running?.kind ?? null;
  }

  run<T>(kind: string, work: (signal: AbortSignal) => Promise<T>, passOn: true): Promise<T>;
  run<T>(kind: string, work: (signal: AbortSignal) => Promise<T>, passOn?: false): Promise<T | undefined>;
  async run<T>(kind: string, work: (signal: AbortSignal) => Promise<T>, passOn = false): Promise<T | undefined> {
    const { store } = this.deps;
    const busy = this.running !== null;
    if (busy || !store.state.available) {
      if (!passOn) return undefined;
      const refusal = busy ? busy_refusal() : cancellation_error();
      this.deps.recordFailure(kind, refusal, busy ? `Busy with ${this.running!.kind}` : 'Cloud unavailable');
      if (busy) store.update({ notice: { message: translate(BUSY_TEXT), error: true } });
      throw refusal;
    }
    this.counter += 1;
    const operation: RunningOperation = { kind, number: this.counter, controller: new AbortController() };
    this.running = operation;
    store.update({ activity: kind, notice: null });
    try {
      return await work(operation.controller.signal);
    } catch (error) {
      if (this.deps.viewOpen() && this.running === operation && !operation.controller.signal.aborted) {
        this.report(kind, error);
      }
      if (passOn) throw error;
      return undefined;
    } finally {
      if (this.running === operation) {
        this.running = null;
        store.update({ activity: null });
      }
      operation.controller.abort();
    }
  }

  private report(kind: string, error: unknown): void {
    if (!UNRECORDED_KINDS.has(kind)) this.deps.recordFailure(kind, error);
    const described = this.deps.messageOf(error);
    const notice: AccountNotice =
      kind === 'verifying' && !described.credential
        ? { message: translate(CODE_REJECTED_TEXT), error: true, ...(described.detail ? { detail: described.detail } : {}) }
        : { message: described.message, error: true, ...(described.detail ? { detail: described.detail } : {}) };
    this.deps.store.update({ notice });
  }

  // Forgets and aborts the running operation; the kind it had, or null when idle.
  cancel(): string | null {
    const operation = this.running;
    this.counter += 1;
    this.running = null;
    operation?.controller.abort();
    return operation?.kind ?? null;
  }

  isRunning(): boolean {
    return this.running !== null;
  }
}

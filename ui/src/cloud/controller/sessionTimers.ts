// The timers of a view session: its expiry, waited out in steps no timer can overflow, and
// the background status checks (shortly after adoption, then on a long interval, and when a
// request says the session ended, at most once per window).

import type { SyncTimers } from '../sync/engine';

export const MAX_TIMER_DELAY_MS = 2147483647;
export const FIRST_CHECK_DELAY_MS = 5000;
export const CHECK_INTERVAL_MS = 360 * 60 * 1000;
export const SESSION_ENDED_WINDOW_MS = 30000;

export interface Clock {
  // Epoch milliseconds.
  now(): number;
}

// Calls `onExpired` once the clock reaches `expiresAtMs`; a timer that fires early (because
// the delay was cut to the largest one a timer takes) is set again for the rest.
export class ExpiryTimer {
  private handle: unknown = null;
  private target: number | null = null;

  constructor(
    private readonly timers: SyncTimers,
    private readonly clock: Clock,
    private readonly onExpired: () => void,
  ) {}

  set(expiresAtMs: number | null): void {
    this.clear();
    this.target = expiresAtMs;
    if (expiresAtMs !== null) this.arm();
  }

  private arm(): void {
    const target = this.target!;
    const delay = Math.max(0, Math.min(target - this.clock.now(), MAX_TIMER_DELAY_MS));
    this.handle = this.timers.setTimeout(() => {
      this.handle = null;
      if (this.target !== target) return;
      if (this.clock.now() < target) this.arm();
      else {
        this.target = null;
        this.onExpired();
      }
    }, delay);
  }

  clear(): void {
    if (this.handle !== null) this.timers.clearTimeout(this.handle);
    this.handle = null;
    this.target = null;
  }
}

export class BackgroundChecks {
  private first: unknown = null;
  private interval: unknown = null;
  private lastEndedCheck = Number.NEGATIVE_INFINITY;

  constructor(
    private readonly timers: SyncTimers,
    private readonly clock: Clock,
    private readonly check: () => void,
  ) {}

  // A newly adopted session: the first check soon, then the regular ones.
  start(): void {
    this.stop();
    this.first = this.timers.setTimeout(() => {
      this.first = null;
      this.check();
      this.schedule_next();
    }, FIRST_CHECK_DELAY_MS);
  }

  private schedule_next(): void {
    this.interval = this.timers.setTimeout(() => {
      this.interval = null;
      this.check();
      this.schedule_next();
    }, CHECK_INTERVAL_MS);
  }

  sessionEnded(): void {
    const now = this.clock.now();
    if (now - this.lastEndedCheck < SESSION_ENDED_WINDOW_MS) return;
    this.lastEndedCheck = now;
    this.check();
  }

  stop(): void {
    if (this.first !== null) this.timers.clearTimeout(this.first);
    if (this.interval !== null) this.timers.clearTimeout(this.interval);
    this.first = null;
    this.interval = null;
  }
}

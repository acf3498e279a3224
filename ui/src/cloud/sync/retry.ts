// How long the sync engine waits before it tries a failed mutation again.

export const RETRY_SCHEDULE_MS = [2000, 5000, 15000, 30000, 60000, 120000, 240000, 300000] as const;
export const RETRY_CAP_MS = 300000;

// The jitter spreads the retries of many devices after one outage of the service.
export function retry_delay_ms(attempt: number, random: () => number): number {
  if (!Number.isSafeInteger(attempt) || attempt < 0) throw new Error('Invalid retry attempt');
  const r = random();
  if (typeof r !== 'number' || !Number.isFinite(r) || r < 0 || r > 1) throw new Error('Invalid retry jitter');
  const base = RETRY_SCHEDULE_MS[Math.min(attempt, RETRY_SCHEDULE_MS.length - 1)]!;
  return Math.min(RETRY_CAP_MS, Math.round(base * (0.8 + 0.4 * r)));
}

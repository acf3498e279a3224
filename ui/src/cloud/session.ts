// The signed-in session as the main view holds it, and the checks every sign-in answer must
// pass before the view adopts it.

export interface CloudViewSession {
  readonly accountId: string;
  // Unix seconds.
  readonly expiresAt: number;
  readonly nativeGeneration: number;
}

const CLOUD_IDENTIFIER = /^[A-Za-z0-9][A-Za-z0-9_-]{0,127}$/;

export function is_cloud_identifier(value: unknown): value is string {
  return typeof value === 'string' && CLOUD_IDENTIFIER.test(value);
}

// A session is usable while now < expiresAt, the same rule the core applies.
export function check_view_session(
  answer: { accountId?: unknown; expiresAt?: unknown },
  nowSeconds: number,
): { accountId: string; expiresAt: number } {
  const { accountId, expiresAt } = answer;
  if (!is_cloud_identifier(accountId)) throw new Error('Invalid cloud account');
  if (!Number.isSafeInteger(expiresAt) || (expiresAt as number) <= nowSeconds) {
    throw new Error('Invalid session response');
  }
  return { accountId, expiresAt: expiresAt as number };
}

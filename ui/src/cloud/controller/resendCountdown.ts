// The whole seconds left of the resend cooldown, rounded up, and the submit button's text.

export const SEND_CODE_LABEL = '发送验证码';

export function seconds_until_resend(resendAt: number, now: number): number {
  return Math.max(0, Math.ceil((resendAt - now) / 1000));
}

export function resend_label(resendAt: number, now: number): string {
  const seconds = seconds_until_resend(resendAt, now);
  return seconds > 0 ? `${seconds} 秒后可重发` : SEND_CODE_LABEL;
}

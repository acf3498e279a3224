// Feedback from the user: the payload the service takes, sent through the core on the desktop
// (signed in when a session is usable) and straight to the service in the web edition.

import { IS_DESKTOP, host_transport } from '../frame/bridge/transport';
import { current_ui_language } from '../frame/i18n/language';
import { display_version } from '../frame/i18n/releases';
import { translate } from '../frame/i18n/translate';

export const FEEDBACK_MESSAGE_LIMIT = 2000;
export const FEEDBACK_EMAIL_LIMIT = 254;

// The address the failure message offers; a build setting beside the website's.
export const FEEDBACK_CONTACT_EMAIL: string =
  (import.meta.env.VITE_PLUMWEFT_FEEDBACK_EMAIL as string | undefined) ?? 'feedback@plumweft.example';

// The version shown to the user; the build sets it (the release scripts pass the package's).
export const APP_DISPLAY_VERSION: string = display_version(
  (import.meta.env.VITE_PLUMWEFT_VERSION as string | undefined) ?? '0.0.0',
);

export type FeedbackFailure = 'rate_limited' | 'invalid' | 'unavailable';

export class FeedbackError extends Error {
  readonly failure: FeedbackFailure;
  constructor(failure: FeedbackFailure) {
    super(`feedback ${failure}`);
    this.failure = failure;
  }
}

export function code_point_length(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

export function can_send_feedback(message: string): boolean {
  const length = code_point_length(message.trim());
  return length >= 1 && length <= FEEDBACK_MESSAGE_LIMIT;
}

// The desktop build says the Linux truth.
export function feedback_platform(): string {
  return IS_DESKTOP ? 'linux' : 'web';
}

export interface FeedbackInput {
  message: string;
  contactEmail: string;
}

export function feedback_payload({ message, contactEmail }: FeedbackInput): Record<string, string> {
  const payload: Record<string, string> = { message: message.trim() };
  const email = contactEmail.trim();
  if (email !== '') payload.contactEmail = email;
  payload.appVersion = APP_DISPLAY_VERSION;
  payload.platform = feedback_platform();
  payload.language = current_ui_language();
  return payload;
}

function native_failure(error: unknown): FeedbackFailure {
  const text = error instanceof Error ? error.message : String(error);
  if (text.includes('rate_limited')) return 'rate_limited';
  if (text.includes('feedback_invalid')) return 'invalid';
  return 'unavailable';
}

function web_failure(status: number): FeedbackFailure | null {
  if (status === 201) return null;
  if (status === 429) return 'rate_limited';
  if (status === 422 || status === 413) return 'invalid';
  return 'unavailable';
}

export async function submit_feedback(input: FeedbackInput, fetcher: typeof fetch = globalThis.fetch): Promise<void> {
  const feedback = feedback_payload(input);
  if (IS_DESKTOP) {
    try {
      await host_transport().invoke('cloud_feedback', { feedback });
    } catch (error) {
      throw new FeedbackError(native_failure(error));
    }
    return;
  }
  let response: Response;
  try {
    response = await fetcher(`${globalThis.location.origin}/api/cloud/v1/feedback`, {
      method: 'POST',
      headers: { Accept: 'application/json', 'Content-Type': 'application/json', 'X-Plumweft-CSRF': '1' },
      credentials: 'same-origin',
      cache: 'no-store',
      redirect: 'error',
      body: JSON.stringify(feedback),
    });
  } catch {
    throw new FeedbackError('unavailable');
  }
  const failure = web_failure(response.status);
  if (failure) throw new FeedbackError(failure);
}

export function feedback_failure_message(error: unknown): string {
  const failure = error instanceof FeedbackError ? error.failure : 'unavailable';
  if (failure === 'rate_limited') return translate('提交得有点频繁，请过一会儿再试。');
  if (failure === 'invalid') return translate('请检查联系邮箱是否填写正确。');
  return translate('暂时无法提交，请稍后再试，也可以发邮件到 {email}。', { email: FEEDBACK_CONTACT_EMAIL });
}

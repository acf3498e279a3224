// The controller's notice for a failure, from the one message table of the account views.

import { cloud_error_notice, credential_error_message } from '../accountMessages';
import type { FailureMessage } from './operationGuard';

export function account_failure_message(deviceHint?: unknown): (error: unknown) => FailureMessage {
  return (error) => {
    const { message, detail } = cloud_error_notice(error, deviceHint);
    return {
      message,
      ...(detail !== null ? { detail } : {}),
      credential: credential_error_message(error, deviceHint) !== null,
    };
  };
}

// The shell's one message at a time: a newer message replaces the one on show, and each
// leaves after its own time (errors stay longer, so their technical detail can be read).

import { useCallback, useEffect, useRef, useState } from 'react';
import type { ShellMessage } from './commandContext.ts';

export const MESSAGE_MS = 4000;
export const ERROR_MESSAGE_MS = 10000;

export function messageDuration(message: ShellMessage): number {
  return message.error === true ? ERROR_MESSAGE_MS : MESSAGE_MS;
}

export interface ShellMessages {
  readonly message: ShellMessage | null;
  readonly show: (message: ShellMessage) => void;
  readonly dismiss: () => void;
}

export function useShellMessages(): ShellMessages {
  const [message, setMessage] = useState<ShellMessage | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const dismiss = useCallback(() => {
    clearTimeout(timer.current);
    setMessage(null);
  }, []);
  const show = useCallback((next: ShellMessage) => {
    clearTimeout(timer.current);
    setMessage(next);
    timer.current = setTimeout(() => setMessage(null), messageDuration(next));
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return { message, show, dismiss };
}

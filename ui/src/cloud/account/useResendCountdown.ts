// The resend countdown's clock: re-renders once a second while the cooldown runs and stops
// once it is over or the user has signed in. The time itself is read at render, so a new
// cooldown never shows a stale second.

import { useEffect, useState } from 'react';
import { seconds_until_resend } from '../controller/resendCountdown';

export function use_resend_seconds(resendAt: number, running: boolean, now: () => number = Date.now): number {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!running || seconds_until_resend(resendAt, now()) === 0) return undefined;
    const timer = setInterval(() => {
      setTick((tick) => tick + 1);
      if (seconds_until_resend(resendAt, now()) === 0) clearInterval(timer);
    }, 1000);
    return () => clearInterval(timer);
  }, [resendAt, running, now]);
  return running ? seconds_until_resend(resendAt, now()) : 0;
}

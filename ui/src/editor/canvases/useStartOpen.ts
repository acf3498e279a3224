// The shell's hook for opening a canvas by itself at start: the rule runs until the first key
// or pointer press anywhere in the window.

import { useEffect, useRef } from 'react';
import { StartOpener, type StartOpenInputs } from './startOpen';

export function useStartOpen(inputs: StartOpenInputs, open: (rowId: string) => Promise<boolean>): void {
  const opener = useRef<StartOpener | null>(null);
  const latest = useRef({ inputs, open });
  latest.current = { inputs, open };
  if (opener.current === null) opener.current = new StartOpener((rowId) => latest.current.open(rowId));

  useEffect(() => {
    const stop = () => opener.current?.stop();
    window.addEventListener('keydown', stop, true);
    window.addEventListener('pointerdown', stop, true);
    return () => {
      window.removeEventListener('keydown', stop, true);
      window.removeEventListener('pointerdown', stop, true);
    };
  }, []);

  const key = JSON.stringify(inputs);
  useEffect(() => {
    let alive = true;
    const run = () => {
      const attempt = opener.current?.evaluate(latest.current.inputs);
      // A failed attempt tries again at once with the state as it is then.
      void attempt?.then(() => alive && run());
    };
    run();
    return () => {
      alive = false;
    };
  }, [key]);
}

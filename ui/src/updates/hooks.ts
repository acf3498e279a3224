// The update flow's state in the main view: one check at a time (the automatic one 3 s
// after a workspace loaded), and one install at a time behind a lock that the window's
// close and the collector's drops respect.

import { useCallback, useEffect, useRef, useState } from 'react';
import { host_transport, IS_DESKTOP } from '../frame/bridge/transport';
import { checkForUpdate, downloadUpdate, installUpdate, type DownloadProgress, type Release } from './updater';
import { APP_VERSION, compareVersions } from './versions';

export type CheckState =
  | { readonly kind: 'idle' | 'checking' | 'current' | 'unsupported' | 'error' }
  | { readonly kind: 'available'; readonly release: Release };

export const AUTOMATIC_CHECK_DELAY_MS = 3000;

export interface UpdateCheckOptions {
  readonly autoCheckUpdates: boolean;
  readonly workspaceLoaded: boolean;
  /** A check would close the handle an install works on. */
  readonly installLocked: boolean;
  readonly desktop?: boolean;
  readonly check?: () => Promise<Release | null>;
}

export function stateOfAnswer(answer: Release | null): CheckState {
  if (answer === null) return { kind: 'unsupported' };
  if (compareVersions(answer.version, APP_VERSION) > 0) return { kind: 'available', release: answer };
  return { kind: answer.updateServiceUnavailable ? 'error' : 'current' };
}

export function useUpdateCheck(options: UpdateCheckOptions) {
  const { autoCheckUpdates, workspaceLoaded, installLocked } = options;
  const desktop = options.desktop ?? IS_DESKTOP;
  const check_fn = options.check ?? checkForUpdate;
  const [state, setState] = useState<CheckState>({ kind: 'idle' });
  const [dismissed, setDismissed] = useState(false);
  const running = useRef(false);
  const ran = useRef(false);
  const alive = useRef(true);
  const auto = useRef(autoCheckUpdates);
  auto.current = autoCheckUpdates;
  const locked = useRef(installLocked);
  locked.current = installLocked;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const check = useCallback(
    async (automatic = false) => {
      if (running.current || locked.current) return;
      running.current = true;
      ran.current = true;
      setState({ kind: 'checking' });
      try {
        const answer = await check_fn();
        if (!alive.current) return;
        if (automatic && !auto.current) {
          setState({ kind: 'idle' });
          return;
        }
        const next = stateOfAnswer(answer);
        if (next.kind === 'available') setDismissed(false);
        setState(next);
      } catch {
        if (!alive.current) return;
        setState({ kind: automatic && !auto.current ? 'idle' : 'error' });
      } finally {
        running.current = false;
      }
    },
    [check_fn],
  );

  useEffect(() => {
    if (!desktop || !workspaceLoaded || !autoCheckUpdates || ran.current) return;
    const timer = setTimeout(() => {
      if (!ran.current) void check(true);
    }, AUTOMATIC_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [desktop, workspaceLoaded, autoCheckUpdates, check]);

  return { state, dismissed, dismiss: () => setDismissed(true), check };
}

export type InstallPhase =
  | { readonly kind: 'idle' | 'saving' | 'installing' | 'restarting' }
  | { readonly kind: 'downloading'; readonly downloaded: number; readonly total?: number }
  | { readonly kind: 'failed'; readonly reason: 'download' | 'save' | 'install' };

export interface InstallSteps {
  readonly download: (onProgress: (progress: DownloadProgress) => void) => Promise<void>;
  readonly install: () => Promise<void>;
}

const HOST_STEPS: InstallSteps = { download: downloadUpdate, install: installUpdate };

export function useUpdateInstall(steps: InstallSteps = HOST_STEPS) {
  const [phase, setPhase] = useState<InstallPhase>({ kind: 'idle' });
  const [locked, setLocked] = useState(false);
  const lock = useRef(false);

  const start = useCallback(
    async (save: () => Promise<void>) => {
      if (lock.current) return;
      lock.current = true;
      setLocked(true);
      const failed = (reason: 'download' | 'save' | 'install') => {
        lock.current = false;
        setLocked(false);
        setPhase({ kind: 'failed', reason });
      };
      setPhase({ kind: 'downloading', downloaded: 0 });
      try {
        await steps.download((progress) => setPhase({ kind: 'downloading', ...progress }));
      } catch {
        return failed('download');
      }
      setPhase({ kind: 'saving' });
      try {
        await save();
      } catch {
        return failed('save');
      }
      setPhase({ kind: 'installing' });
      try {
        await steps.install();
      } catch {
        return failed('install');
      }
      // Locked until the process restarts.
      setPhase({ kind: 'restarting' });
    },
    [steps],
  );

  const reset = useCallback(() => {
    if (!lock.current) setPhase({ kind: 'idle' });
  }, []);

  return { phase, locked, start, reset };
}

function useDesktopAnswer<T>(command: string, read: (answer: unknown) => T, fallback: T, desktop: boolean): T {
  const [value, setValue] = useState<T>(fallback);
  useEffect(() => {
    if (!desktop) return;
    let alive = true;
    host_transport()
      .invoke(command, {})
      .then((answer) => alive && setValue(read(answer)))
      .catch(() => undefined);
    return () => {
      alive = false;
    };
    // The command is asked once per view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [command, desktop]);
  return value;
}

/** Whether this is the test channel's program. */
export function useDesktopChannel(desktop: boolean = IS_DESKTOP): boolean {
  return useDesktopAnswer('desktop_channel', (answer) => answer === 'test', false, desktop);
}

/** Whether this copy runs outside the per-user install. */
export function usePortableCopy(desktop: boolean = IS_DESKTOP): boolean {
  return useDesktopAnswer('desktop_portable', (answer) => answer === true, false, desktop);
}

// Stands before the main view: finds out whether a session exists, shows the sign-in page
// when none does, and mounts the main view (in its own chunk) once someone may edit. The
// main view reports back when its own controller ends up without a session.

import { Suspense, useCallback, useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { DesktopWindowBar } from '../../frame/DesktopWindowBar';
import { use_ui_language } from '../../frame/i18n/language';
import { translate } from '../../frame/i18n/translate';
import type { AccountNotice } from '../controller/accountState';
import type { CloudViewSession } from '../session';
import { GATE_TEXTS, check_gate, gate_error, type GateCheckInputs, type GateClient, type GateError, type GateOutcome } from './accountGateCheck';
import { AccountGatePrompt } from './AccountGatePrompt';
import { app_gate_services } from './accountGateServices';
import { sign_in_page } from './servicePages';
import type { MainViewProps } from './mainViewContract';
import { take_share_return } from '../sharing/shareReturn';
import './accountGate.css';

export interface AccountGateServices extends Omit<GateCheckInputs, 'client'> {
  client: GateClient & { signInBrowser(signal?: AbortSignal): Promise<CloudViewSession> };
  cancelBrowserSignIn(): Promise<void>;
  // The web edition's way in: the service's own sign-in page.
  navigate(path: string): void;
  // Starts loading the main view's code; called as soon as the outcome is known.
  loadMainView(): void;
  settleLanguage(): void;
  MainView: ComponentType<MainViewProps>;
  LocalExport?: ComponentType;
}

export interface AccountGateProps {
  // The page's own by default; tests hand in doubles.
  readonly services?: AccountGateServices;
  readonly windowBar?: boolean;
}

type Notice = { readonly source: string } | { readonly shown: string };

type GateView =
  | { readonly phase: 'checking' }
  | { readonly phase: 'ready' }
  | { readonly phase: 'prompt'; readonly notice: Notice | null; readonly error: GateError | null };

function view_of(outcome: GateOutcome): GateView {
  if (outcome.phase === 'ready') return outcome;
  return { phase: 'prompt', notice: outcome.notice === null ? null : { source: outcome.notice }, error: outcome.error };
}

function notice_text(notice: Notice | null): string | null {
  if (notice === null) return null;
  return 'shown' in notice ? notice.shown : translate(notice.source);
}

function Checking() {
  use_ui_language();
  return (
    <main className="loading-state account-gate" data-view="checking" aria-busy="true">
      <p>{translate(GATE_TEXTS.checking)}</p>
    </main>
  );
}

// One hint request per gate, started at mount; the credential messages and the main view's
// controller use its answer.
function useDeviceHint(services: AccountGateServices): { ask: () => Promise<unknown>; value: () => unknown } {
  const hint = useRef<Promise<unknown> | null>(null);
  const value = useRef<unknown>(null);
  const ask = useCallback(() => {
    hint.current ??= (services.desktop ? services.deviceHint() : Promise.resolve(null)).then(
      (answer) => (value.current = answer),
      () => null,
    );
    return hint.current;
  }, [services]);
  return useMemo(() => ({ ask, value: () => value.current }), [ask]);
}

// Each attempt's check runs once, also when development mode mounts the gate twice.
function useGateCheck(services: AccountGateServices, deviceHint: () => Promise<unknown>) {
  const [attempt, setAttempt] = useState(0);
  const [view, setView] = useState<GateView>({ phase: 'checking' });
  const runs = useRef(new Map<number, Promise<GateOutcome>>());
  useEffect(() => {
    let live = true;
    let run = runs.current.get(attempt);
    if (run === undefined) {
      run = check_gate({ ...services, deviceHint });
      runs.current.set(attempt, run);
    }
    void Promise.all([run, deviceHint()]).then(([outcome]) => {
      if (!live) return;
      const next = view_of(outcome);
      // A visitor who signed in from a shared canvas goes back to it.
      const back = next.phase === 'ready' && !services.desktop ? take_share_return(globalThis.sessionStorage) : null;
      if (back !== null) {
        services.navigate(back);
        return;
      }
      services.loadMainView();
      setView(next);
    });
    return () => {
      live = false;
    };
  }, [attempt, services, deviceHint]);
  const retry = useCallback(() => {
    setView({ phase: 'checking' });
    setAttempt((n) => n + 1);
  }, []);
  return { view, setView, retry };
}

function useBrowserSignIn(services: AccountGateServices, deviceHint: () => Promise<unknown>, setView: (view: GateView) => void) {
  const [busy, setBusy] = useState(false);
  const running = useRef<AbortController | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const signIn = useCallback(async () => {
    if (running.current !== null) return;
    const abort = new AbortController();
    running.current = abort;
    setBusy(true);
    setView({ phase: 'prompt', notice: null, error: null });
    try {
      await services.client.signInBrowser(abort.signal);
      await deviceHint();
      if (mounted.current && !abort.signal.aborted) setView({ phase: 'ready' });
    } catch (error) {
      // A cancelled sign-in was the user's choice; it needs no message.
      if (mounted.current && !abort.signal.aborted) {
        setView({ phase: 'prompt', notice: null, error: await gate_error(error, deviceHint) });
      }
    } finally {
      if (running.current === abort) running.current = null;
      if (mounted.current) setBusy(false);
    }
  }, [services, deviceHint, setView]);

  const cancel = useCallback(() => {
    running.current?.abort();
    void services.cancelBrowserSignIn().catch(() => undefined);
  }, [services]);

  return { busy, signIn, cancel };
}

export function AccountGate({ services = app_gate_services(), windowBar = false }: AccountGateProps) {
  use_ui_language();
  const hint = useDeviceHint(services);
  useEffect(() => {
    void hint.ask();
    services.settleLanguage();
  }, [services, hint]);
  const { view, setView, retry } = useGateCheck(services, hint.ask);
  const browser = useBrowserSignIn(services, hint.ask, setView);
  const onSignedOut = useCallback(
    (notice: AccountNotice | null) => setView({ phase: 'prompt', notice: notice === null ? null : { shown: notice.message }, error: null }),
    [setView],
  );

  let page: ReactNode;
  if (view.phase === 'ready') {
    const { MainView } = services;
    return (
      <Suspense fallback={<Checking />}>
        <MainView cloudOnly={!services.desktop} deviceHint={hint.value()} onSignedOut={onSignedOut} />
      </Suspense>
    );
  }
  if (view.phase === 'checking') page = <Checking />;
  else {
    const LocalExport = services.LocalExport;
    page = (
      <AccountGatePrompt
        desktop={services.desktop}
        busy={browser.busy}
        notice={notice_text(view.notice)}
        error={view.error}
        onSignIn={() => (services.desktop ? void browser.signIn() : services.navigate(sign_in_page()))}
        onCancel={browser.cancel}
        onRetry={retry}
        localExport={
          LocalExport ? (
            <Suspense fallback={null}>
              <LocalExport />
            </Suspense>
          ) : undefined
        }
      />
    );
  }
  return (
    <>
      {windowBar && <DesktopWindowBar />}
      {page}
    </>
  );
}

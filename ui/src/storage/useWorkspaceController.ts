// The main view's workspace controller as a React hook: one controller per mount, wired to
// the page's life (leaving, hiding, handing the editing over to another tab) and, on the
// desktop, to the program's quit request and the main window's close button.

import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { IS_DESKTOP, host_transport, type HostTransport } from '../frame/bridge/transport';
import { storage_scope_key } from '../frame/bridge/workspaceBridge';
import { use_main_view_presence } from '../frame/mainViewPresence';
import { WEB_YIELD_EVENT, type WebYieldDetail } from '../frame/WebTabGate';
import { dialog } from '../host/services';
import type { ModelEnv } from '../model/modelEnv';
import { loadWorkspaceData, preloadAssetUrls, saveWorkspaceData } from './storageFacade';
import {
  CONTROLLER_TEXTS,
  WorkspaceController,
  createControllerRefs,
  type ControllerRefs,
  type ControllerSnapshot,
  type ControllerTimers,
  type ExtraCanvas,
  type JournalStore,
  type ScopeSwitcher,
  type ShowMessage,
  type WorkspaceStorage,
} from './workspaceController';

export interface WorkspaceControllerOptions {
  storage?: WorkspaceStorage;
  journal?: JournalStore;
  timers?: ControllerTimers;
  showMessage?: ShowMessage;
  env?: ModelEnv;
  // The window host on the desktop; null in the web edition.
  host?: HostTransport | null;
  // The web edition asks the browser to confirm leaving with unsaved work and saves when the
  // page is hidden; the desktop window does neither.
  edition?: 'desktop' | 'web';
  target?: Window;
}

export interface UseWorkspaceController extends ControllerSnapshot, ControllerRefs {
  flush(): Promise<void>;
  transitionScope(switcher: ScopeSwitcher, preferredActiveId?: string, extraCanvas?: ExtraCanvas): Promise<void>;
  guardedClose(action: () => unknown): Promise<void>;
  dismissRecovery(): void;
  controller: WorkspaceController | null;
}

const FACADE_STORAGE: WorkspaceStorage = {
  loadWorkspaceData,
  saveWorkspaceData,
  preloadAssetUrls,
  storage_scope_key,
};

export function browserJournal(): JournalStore {
  // Reading window.localStorage itself throws where storage is refused; the controller then
  // works without an emergency copy rather than not at all.
  try {
    return window.localStorage;
  } catch {
    return {
      getItem: () => null,
      setItem: () => {
        throw new Error('localStorage unavailable');
      },
      removeItem: () => undefined,
    };
  }
}

function defaultHost(): HostTransport | null {
  return IS_DESKTOP ? host_transport() : null;
}

const report = (error: unknown) => console.error('Plumweft workspace:', error);

const EMPTY_SNAPSHOT: ControllerSnapshot = Object.freeze({
  workspace: null,
  change: () => undefined,
  scopeKey: '',
  generation: 0,
  switching: false,
  status: 'saved',
  writing: false,
  loadError: '',
  saveError: '',
  recovered: false,
  revision: 0,
  savedRevision: 0,
  ready: false,
});

const subscribeNothing = () => () => undefined;
const emptySnapshot = () => EMPTY_SNAPSHOT;

// Page life in every edition, and the window requests of the desktop. Answers the function
// that removes all of it.
export function attachPageLife(
  controller: WorkspaceController,
  target: Window,
  host: HostTransport | null,
  edition: 'desktop' | 'web',
): () => void {
  const stops: (() => void)[] = [];
  const on = <K extends keyof WindowEventMap>(
    name: K,
    handler: (event: WindowEventMap[K]) => void,
    capture = false,
  ) => {
    target.addEventListener(name, handler, capture);
    stops.push(() => target.removeEventListener(name, handler, capture));
  };

  on('beforeunload', (event) => {
    let confirm = !controller.canClose.current();
    if (controller.unsaved) {
      controller.writeJournalNow();
      controller.flush().catch(report);
      if (edition === 'web') confirm = true;
    }
    if (confirm) {
      event.preventDefault();
      // Older engines only ask when returnValue is set.
      event.returnValue = '';
    }
  });
  // Captured, so that a board or an editor that stops the event still ends the gesture here.
  on('pointerup', () => controller.writeJournalAfterInput(), true);
  on('keyup', () => controller.writeJournalAfterInput(), true);

  const onYield = (event: Event) => {
    const detail = (event as CustomEvent<WebYieldDetail>).detail;
    if (typeof detail?.waitUntil !== 'function') return;
    const free = controller.canClose.current() && !controller.switching;
    detail.waitUntil(free ? controller.flush() : Promise.reject(new Error(CONTROLLER_TEXTS.busy)));
  };
  target.addEventListener(WEB_YIELD_EVENT, onYield);
  stops.push(() => target.removeEventListener(WEB_YIELD_EVENT, onYield));

  if (edition === 'web') {
    const page = target.document;
    const onVisibility = () => {
      if (page.visibilityState === 'hidden') controller.flush().catch(report);
    };
    page.addEventListener('visibilitychange', onVisibility);
    stops.push(() => page.removeEventListener('visibilitychange', onVisibility));
  }

  if (host) {
    const exit = () => host.invoke('desktop_exit');
    const hide = () => host.window.hide();
    stops.push(host.listen('desktop-quit-request', () => void controller.guardedClose(exit).catch(report)));
    stops.push(
      host.on_close_requested((request) => {
        // The main window never closes: it hides once the work is safe, and the program
        // keeps running in the tray.
        request.preventDefault();
        controller.guardedClose(hide).catch(report);
      }),
    );
  }
  return () => {
    for (const stop of stops.splice(0)) stop();
  };
}

export function useWorkspaceController(options: WorkspaceControllerOptions = {}): UseWorkspaceController {
  use_main_view_presence();
  const refs = useRef<ControllerRefs | null>(null);
  refs.current ??= createControllerRefs();
  const settings = useRef(options);
  const [controller, setController] = useState<WorkspaceController | null>(null);

  useEffect(() => {
    const given = settings.current;
    const host = given.host === undefined ? defaultHost() : given.host;
    const created = new WorkspaceController({
      storage: given.storage ?? FACADE_STORAGE,
      journal: given.journal ?? browserJournal(),
      timers: given.timers ?? window,
      showMessage: given.showMessage ?? dialog.message,
      env: given.env,
      refs: refs.current as ControllerRefs,
    });
    const detach = attachPageLife(created, given.target ?? window, host, given.edition ?? (IS_DESKTOP ? 'desktop' : 'web'));
    setController(created);
    created.start().catch(report);
    return () => {
      detach();
      created.dispose();
    };
  }, []);

  const snapshot = useSyncExternalStore(
    controller?.subscribe ?? subscribeNothing,
    controller?.getSnapshot ?? emptySnapshot,
  );
  const ownRefs = refs.current;
  return {
    ...snapshot,
    ...ownRefs,
    flush: controller?.flush ?? (() => Promise.resolve()),
    transitionScope: controller?.transitionScope ?? (() => Promise.reject(new Error(CONTROLLER_TEXTS.notReadyToChange))),
    guardedClose: controller?.guardedClose ?? (async (action) => void (await action())),
    dismissRecovery: controller?.dismissRecovery ?? (() => undefined),
    controller,
  };
}

// One editing tab per browser profile in the web edition. The Web Lock decides who edits;
// the channel of the same name lets a waiting tab ask the editor to save and step aside.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { use_ui_language } from './i18n/language';
import { translate } from './i18n/translate';

export const TAB_GATE_NAME = 'plumweft-workspace-editor';
export const WEB_YIELD_EVENT = 'plumweft-web-yield';
export const WAITING_DELAY_MS = 300;
export const SILENCE_TIMEOUT_MS = 4000;

export type TabGateState = 'starting' | 'waiting' | 'ready' | 'unsupported' | 'handover' | 'requesting' | 'busy' | 'silent';

export interface WebYieldDetail {
  waitUntil(promise: Promise<unknown>): void;
}

type GateMessage = { type: 'takeover'; from: string } | { type: 'busy'; to: string } | { type: 'yielded'; to: string };

export interface WebTabGateProps {
  children?: ReactNode;
  // Replaced only by tests; the hand-over ends with a fresh page that queues for the lock again.
  reload?: () => void;
}

function browser_supports_gate(): boolean {
  return (
    typeof navigator !== 'undefined' &&
    typeof navigator.locks?.request === 'function' &&
    typeof globalThis.crypto?.randomUUID === 'function' &&
    typeof globalThis.indexedDB !== 'undefined'
  );
}

function open_channel(): BroadcastChannel | null {
  try {
    return typeof BroadcastChannel === 'function' ? new BroadcastChannel(TAB_GATE_NAME) : null;
  } catch {
    return null;
  }
}

const STATUS_TEXT: Partial<Record<TabGateState, string>> = {
  requesting: '正在请另一个标签页保存并移交…',
  busy: '另一个标签页还有未保存的更改或正在处理的文件。请到那个标签页完成后再试。',
  silent: '另一个标签页没有响应。请切换到那个标签页，或将其关闭后再试。',
};

export function WebTabGate({ children, reload = () => location.reload() }: WebTabGateProps) {
  use_ui_language();
  const [state, setState] = useState<TabGateState>('starting');
  const [hasChannel, setHasChannel] = useState(false);
  const requestTakeover = useRef<() => void>(() => undefined);
  const reloadRef = useRef(reload);
  reloadRef.current = reload;

  useEffect(() => {
    if (!browser_supports_gate()) {
      setState('unsupported');
      return;
    }
    // Everything below belongs to this one run of the effect, so that the strict mode's
    // mount, unmount and mount again leave exactly one live request behind.
    const tabId = crypto.randomUUID();
    let disposed = false;
    let held = false;
    let yielding = false;
    let asked = false;
    let release: (() => void) | null = null;
    let pending: AbortController | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const channel = open_channel();
    setHasChannel(channel !== null);

    const send = (message: GateMessage) => {
      try {
        channel?.postMessage(message);
      } catch {
        // A closed or broken channel only costs the hand-over, never the editing.
      }
    };
    const clear_timer = () => {
      clearTimeout(timer);
      timer = undefined;
    };

    const request_lock = () => {
      const controller = new AbortController();
      pending = controller;
      navigator.locks
        .request(TAB_GATE_NAME, { mode: 'exclusive', signal: controller.signal }, async () => {
          if (disposed || controller.signal.aborted) return;
          held = true;
          clear_timer();
          const released = new Promise<void>((resolve) => {
            release = resolve;
          });
          setState('ready');
          await released;
          held = false;
        })
        .catch(() => {
          if (disposed || controller.signal.aborted) return;
          setState('unsupported');
        });
    };

    const yield_to = async (requester: string) => {
      if (!held || yielding) return;
      yielding = true;
      const waits: Promise<unknown>[] = [];
      const detail: WebYieldDetail = { waitUntil: (promise) => void waits.push(Promise.resolve(promise)) };
      window.dispatchEvent(new CustomEvent<WebYieldDetail>(WEB_YIELD_EVENT, { detail }));
      try {
        await Promise.all(waits);
      } catch {
        yielding = false;
        if (!disposed) send({ type: 'busy', to: requester });
        return;
      }
      if (disposed) return;
      // The hand-over text must be on screen before the lock goes and the page reloads.
      flushSync(() => setState('handover'));
      send({ type: 'yielded', to: requester });
      release?.();
      reloadRef.current();
    };

    if (channel) {
      channel.onmessage = (event: MessageEvent<unknown>) => {
        const message = event.data;
        if (typeof message !== 'object' || message === null) return;
        const { type, from, to } = message as Record<string, unknown>;
        if (type === 'takeover' && typeof from === 'string' && from !== tabId) {
          if (held) void yield_to(from);
          else if (!asked) {
            // Queue again behind the requester, so that it is the next to edit.
            pending?.abort();
            request_lock();
          }
        } else if (type === 'busy' && to === tabId) {
          clear_timer();
          if (!held) setState('busy');
        } else if (type === 'yielded' && to === tabId) {
          clear_timer();
        }
      };
    }

    requestTakeover.current = () => {
      if (disposed || held || !channel) return;
      asked = true;
      setState('requesting');
      send({ type: 'takeover', from: tabId });
      clear_timer();
      timer = setTimeout(() => {
        if (!held) setState('silent');
      }, SILENCE_TIMEOUT_MS);
    };

    request_lock();
    const waiting = setTimeout(() => setState((now) => (now === 'starting' ? 'waiting' : now)), WAITING_DELAY_MS);

    return () => {
      disposed = true;
      clearTimeout(waiting);
      clear_timer();
      pending?.abort();
      release?.();
      channel?.close();
    };
  }, []);

  if (state === 'ready') return <>{children}</>;
  if (state === 'starting') return <div className="loading-state" aria-busy="true" />;
  if (state === 'unsupported' || state === 'handover') {
    const text =
      state === 'unsupported' ? '请使用新版浏览器，通过 HTTPS 或本机启动地址打开苇匣。' : '正在移交到另一个标签页…';
    return (
      <div className="loading-state web-gate" data-gate={state}>
        <p>{translate(text)}</p>
      </div>
    );
  }
  const text =
    STATUS_TEXT[state] ??
    (hasChannel
      ? '苇匣已在另一个标签页打开。在此继续后，另一个标签页会先保存，然后停止编辑。'
      : '苇匣已在另一个标签页打开。请先关闭那个标签页。');
  return (
    <div className="loading-state web-gate" role="status" data-gate={state}>
      <p>{translate(text)}</p>
      {hasChannel && (
        <button
          type="button"
          className="primary-button"
          disabled={state === 'requesting'}
          onClick={() => requestTakeover.current()}
        >
          {translate('在此标签页继续')}
        </button>
      )}
    </div>
  );
}

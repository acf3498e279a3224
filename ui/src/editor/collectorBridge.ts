// The main window's side of the collector: it switches the native collector with the user's
// preference, names the active canvas, takes the collector's drops into that canvas and answers
// each with a status the collector shows.

import { useEffect, useRef } from 'react';
import { host_transport } from '../frame/bridge/transport.ts';
import { translate } from '../frame/i18n/translate.ts';

export type CollectorAction = 'settings' | 'hide';

export interface CollectorDropRecordIn {
  readonly content: readonly unknown[];
}

function parseDrop(payload: unknown): CollectorDropRecordIn | undefined {
  if (typeof payload !== 'object' || payload === null) return undefined;
  const { content } = payload as Record<string, unknown>;
  return Array.isArray(content) ? { content } : undefined;
}

// The text form an error banner shows: "Error: <sentence>".
function errorTextForm(error: unknown): string {
  return String(error instanceof Error ? error : new Error(String(error)));
}

function sendStatus(phase: 'busy' | 'done' | 'error', message: string): void {
  host_transport()
    .invoke('event.emit_to', { target: 'collector', event: 'collector-status', payload: { phase, message } })
    .catch(() => undefined);
}

export function useCollectorBridge(
  wanted: boolean,
  onDrop: (record: CollectorDropRecordIn) => Promise<void>,
  onError: (text: string) => void,
  canvasName: string,
  onAction: (action: CollectorAction) => void,
): void {
  const latest = useRef({ onDrop, onError, onAction });
  latest.current = { onDrop, onError, onAction };

  useEffect(() => {
    host_transport()
      .invoke('desktop_collector', { enabled: wanted, canvasName })
      .catch((error: unknown) => latest.current.onError(errorTextForm(error)));
  }, [wanted, canvasName]);

  useEffect(() => {
    const transport = host_transport();
    let handling = false;
    const offAction = transport.listen('collector-action', (payload) => {
      if (payload === 'settings' || payload === 'hide') latest.current.onAction(payload);
    });
    const offDrop = transport.listen('collector-drop', (payload) => {
      const record = parseDrop(payload);
      if (record === undefined || handling) return;
      handling = true;
      sendStatus('busy', translate('正在添加…'));
      latest.current
        .onDrop(record)
        .then(
          () => {
            // Cleared before the last status, so that a drop sent on its heels is taken.
            handling = false;
            sendStatus('done', translate('已加入画布'));
          },
          (error: unknown) => {
            handling = false;
            const text = errorTextForm(error);
            latest.current.onError(text);
            sendStatus('error', text);
          },
        );
    });
    return () => {
      offAction();
      offDrop();
    };
  }, []);
}

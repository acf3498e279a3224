// A cloud canvas the desktop program was asked to open by a deep link. The core keeps the id
// until the main view takes it; the view then waits until the signed-in account's list shows
// that canvas and nothing else is running, opens it, and gives up after a while with a banner
// that says why. Only the newest link counts. The while counts from the end of the account's
// start-up work: a link that launched the program arrives long before the account's list, and
// on a slow start the wait would otherwise be over before there is anything to look at. Once
// it is over, the view's next idle moment decides.

import { useEffect, useMemo, useRef } from 'react';
import type { CanvasRow, CloudController } from '../cloud/cloudControllerTypes';
import { IS_DESKTOP, host_transport } from '../frame/bridge/transport';
import { startListKnown } from './canvases/startOpen';

export const OPEN_CANVAS_WAIT_MS = 12000;
export const OPEN_CANVAS_EVENT = 'desktop-open-canvas';
export const OPEN_CANVAS_TEXTS = {
  notFound: '没有在当前账号中找到这张云画布。',
  signedOut: '请先登录账号，再打开这张云画布。',
} as const;

/** Where the pending id comes from: the core's take command and its event that a new one waits. */
export interface OpenCanvasSource {
  take(): Promise<unknown>;
  listen(onPending: () => void): () => void;
}

export interface OpenCanvasInputs {
  /** The canvas rows and the signed-in state. */
  readonly cloud: Pick<CloudController, 'state'>;
  /** The account's start-up check has ended (always, where there is no account view). */
  readonly accountChecked: boolean;
  /** A workspace switch is running. */
  readonly switching: boolean;
  /** A media operation is running. */
  readonly mediaBusy: boolean;
  /** The main view's open-cloud-canvas action; true once the canvas is open. */
  readonly openCanvas: (row: CanvasRow) => Promise<boolean>;
  readonly showError: (text: string) => void;
  /** Where a signed-out user signs in, shown with the signed-out banner. */
  readonly showAccountPanel?: () => void;
}

interface Requested {
  readonly id: string;
  /** Tells a later request for the same id from this one. */
  readonly serial: number;
}

function openableRow(inputs: OpenCanvasInputs, id: string): CanvasRow | undefined {
  const { state } = inputs.cloud;
  if (!state.signedIn) return undefined;
  return state.canvases.find((row) => row.id === id && row.kind === 'cloud' && row.otherAccount !== true);
}

function idle(inputs: OpenCanvasInputs): boolean {
  return inputs.cloud.state.activity === null && !inputs.switching && !inputs.mediaBusy;
}

/** The sign-in state is known and, signed in, so is the account's list, by the rule the
 *  canvas opened at start waits for. */
export function startUpOver(inputs: Pick<OpenCanvasInputs, 'cloud' | 'accountChecked'>): boolean {
  const { state } = inputs.cloud;
  if (!inputs.accountChecked || state.activity === 'checking') return false;
  return !state.signedIn || startListKnown(state);
}

/** One request at a time; feed it the view with evaluate() whenever the view changes. */
export class OpenCanvasRequest {
  private requested: Requested | null = null;
  private serial = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  /** The wait ran out: the request ends at the next moment the view is idle. */
  private overdue = false;
  private opening = false;
  private stopped = false;

  constructor(private readonly inputs: () => OpenCanvasInputs) {}

  get requestedId(): string | null {
    return this.requested?.id ?? null;
  }

  /** Asks the core for a pending id; a failed or empty answer changes nothing. */
  async take(source: OpenCanvasSource): Promise<void> {
    let answer: unknown;
    try {
      answer = await source.take();
    } catch {
      return;
    }
    if (typeof answer === 'string' && answer !== '') this.request(answer);
  }

  request(id: string): void {
    if (this.stopped) return;
    this.end();
    this.requested = { id, serial: ++this.serial };
    this.evaluate();
  }

  evaluate(): void {
    const requested = this.requested;
    if (this.stopped || requested === null) return;
    const inputs = this.inputs();
    if (this.timer === undefined && !this.overdue && startUpOver(inputs)) {
      this.timer = setTimeout(() => this.waitOver(requested), OPEN_CANVAS_WAIT_MS);
    }
    if (this.opening || !idle(inputs)) return;
    const row = openableRow(inputs, requested.id);
    if (row === undefined) {
      if (this.overdue) this.giveUp(requested);
      return;
    }
    this.opening = true;
    void inputs
      .openCanvas(row)
      .catch(() => false)
      .then((opened) => {
        this.opening = false;
        if (this.requested !== requested) {
          // A newer link that came while this one was opening goes next.
          this.evaluate();
        } else if (opened) {
          this.end();
        } else if (this.overdue) {
          this.giveUp(requested);
        }
        // Else a failed opening is tried again at the next change of the view, until the
        // wait is over.
      });
  }

  stop(): void {
    this.stopped = true;
    this.end();
  }

  private end(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.overdue = false;
    this.requested = null;
  }

  // Not while the view is busy: a download that began in time, or the account's first
  // downloads that bring the canvas in, are not cut short by a banner that says the canvas is
  // not there. The list as the view next stands decides.
  private waitOver(requested: Requested): void {
    if (this.requested !== requested) return;
    this.overdue = true;
    this.evaluate();
  }

  private giveUp(requested: Requested): void {
    if (this.requested !== requested) return;
    this.end();
    const inputs = this.inputs();
    if (inputs.cloud.state.signedIn) {
      inputs.showError(OPEN_CANVAS_TEXTS.notFound);
    } else {
      inputs.showError(OPEN_CANVAS_TEXTS.signedOut);
      inputs.showAccountPanel?.();
    }
  }
}

/** The desktop core's pending canvas; none in the web edition. */
export function desktopOpenCanvasSource(): OpenCanvasSource | null {
  if (!IS_DESKTOP) return null;
  const host = host_transport();
  return {
    take: () => host.invoke('desktop_take_open_canvas'),
    listen: (onPending) => host.listen(OPEN_CANVAS_EVENT, () => onPending()),
  };
}

/**
 * The main view's side of deep links: takes the pending id on mount and on every event, and
 * opens the canvas once the view allows. `source` defaults to the desktop core.
 */
export function useOpenCanvasRequest(inputs: OpenCanvasInputs, source?: OpenCanvasSource | null): void {
  const latest = useRef(inputs);
  latest.current = inputs;
  const request = useRef<OpenCanvasRequest | null>(null);
  const given = useMemo(() => (source === undefined ? desktopOpenCanvasSource() : source), [source]);

  useEffect(() => {
    if (given === null) return undefined;
    const current = new OpenCanvasRequest(() => latest.current);
    request.current = current;
    const take = () => void current.take(given);
    const stopListening = given.listen(take);
    take();
    return () => {
      stopListening();
      current.stop();
      if (request.current === current) request.current = null;
    };
  }, [given]);

  // Cheap: one look along the rows. Every change of the view may be the one that allows it.
  useEffect(() => request.current?.evaluate());
}

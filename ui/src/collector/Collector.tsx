// The collector window's view: a bubble at the screen edge that takes drops for the main
// window's active canvas, opens into a label while the pointer is on it or a drop is on its way,
// starts native moves and shows the native menu. The native core owns the window itself.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { host_transport } from '../frame/bridge/transport.ts';
import { use_ui_language } from '../frame/i18n/language.ts';
import { translate } from '../frame/i18n/translate.ts';
import { hasDroppableData } from '../intake/drop.ts';
import './collector.css';
import {
  CLICK_SLOP_PX,
  COLLAPSE_HOLD_MS,
  DOUBLE_CLICK_MS,
  MAIN_ANSWER_MS,
  MOTION,
  POINTER_GRACE_MS,
  SETTLE_MS,
  STATUS_CLEAR_MS,
  TEXT,
  collectorButtonWidth,
  collectorOpenWidth,
  parseCollectorStatus,
  parseHostFileDrag,
  readCollectorDrop,
  readHostFileDrop,
  type CollectorDropRecord,
  type CollectorStatus,
} from './collectorRules.ts';

export {
  COLLAPSE_HOLD_MS,
  COLLECTOR_SIZE,
  COLLECTOR_WINDOW,
  MOTION,
  SETTLE_MS,
  collectorButtonWidth,
  collectorOpenWidth,
  readCollectorDrop,
} from './collectorRules.ts';

export type LabelMeasurer = (text: string, font: string) => number | null;

function canvasMeasurer(text: string, font: string): number | null {
  const context = document.createElement('canvas').getContext('2d');
  if (context === null) return null;
  context.font = font;
  return context.measureText(text).width;
}

let measureLabel: LabelMeasurer = canvasMeasurer;

export function setLabelMeasurer(measurer: LabelMeasurer): void {
  measureLabel = measurer;
}

function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return host_transport().invoke(command, args);
}

/** Makes the transparent window draw again, then lets the core refresh the window's shape. */
export function repaintCollector(settled?: boolean): void {
  const root = document.documentElement;
  root.style.opacity = '0.99';
  const frame = (work: () => void) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(work) : setTimeout(work, 16));
  frame(() => frame(() => root.style.removeProperty('opacity')));
  invoke('desktop_collector_refresh', settled === undefined ? {} : { settled }).catch(() => undefined);
}

const STATUS_LABEL = { busy: '正在添加…', done: '已加入画布', error: '添加失败' } as const;
const TOOLTIP = '拖入图片、视频、音频、链接或文字，加入活跃画布。双击打开苇匣。';
const MENU_LABELS = { openLabel: '打开苇匣', settingsLabel: '设置', hideLabel: '隐藏悬浮窗', quitLabel: '退出苇匣' } as const;

function prefersReducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function motionProperties(): CSSProperties {
  return {
    '--collector-expand-ms': `${MOTION.expandMs}ms`,
    '--collector-expand-ease': MOTION.expandEase,
    '--collector-collapse-ms': `${MOTION.collapseMs}ms`,
    '--collector-collapse-ease': MOTION.collapseEase,
    '--collector-label-delay': `${MOTION.labelDelayMs}ms`,
    '--collector-label-in-ms': `${MOTION.labelInMs}ms`,
    '--collector-label-out-ms': `${MOTION.labelOutMs}ms`,
    '--collector-label-shift': `${MOTION.labelShiftPx}px`,
    '--collector-color-ms': `${MOTION.colorMs}ms`,
    '--collector-pulse-ms': `${MOTION.pulseMs}ms`,
    '--collector-shake-ms': `${MOTION.shakeMs}ms`,
  } as CSSProperties;
}

function Mark() {
  return (
    <svg className="collector-symbol" width="32" height="19" viewBox="0 0 32 19" aria-hidden="true">
      <path d="M3 4h26v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" fill="none" stroke="currentColor" strokeWidth="2" />
      <path d="M16 1v9m-4-4 4 4 4-4" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

interface Press {
  x: number;
  y: number;
}

interface Click {
  x: number;
  y: number;
  at: number;
}

export default function Collector() {
  use_ui_language();
  const [status, setStatusState] = useState<CollectorStatus | null>(null);
  const [hover, setHover] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [canvasName, setCanvasName] = useState('');
  const [expandLeft, setExpandLeft] = useState(true);
  const [moving, setMoving] = useState(false);
  const [fontFamily, setFontFamily] = useState('sans-serif');
  const button = useRef<HTMLDivElement>(null);

  const statusRef = useRef<CollectorStatus | null>(null);
  const statusTimer = useRef<number | undefined>(undefined);
  const answerTimer = useRef<number | undefined>(undefined);
  const leaveTimer = useRef<number | undefined>(undefined);
  const dragLeaveTimer = useRef<number | undefined>(undefined);
  const dragCount = useRef(0);
  const reading = useRef(false);
  const press = useRef<Press | null>(null);
  const clicks = useRef<Click[]>([]);
  const dragging = useRef(false);
  const movingRef = useRef(false);

  const clearTimer = (timer: { current: number | undefined }) => {
    if (timer.current !== undefined) window.clearTimeout(timer.current);
    timer.current = undefined;
  };

  const setStatus = useCallback((next: CollectorStatus | null) => {
    statusRef.current = next;
    setStatusState(next);
    clearTimer(statusTimer);
    if (next !== null && next.phase !== 'busy') {
      statusTimer.current = window.setTimeout(() => {
        statusRef.current = null;
        setStatusState(null);
        setHover(false);
        setDragOver(false);
        dragCount.current = 0;
      }, STATUS_CLEAR_MS);
    }
  }, []);

  // ---- start: classes, events, the canvas name ----
  useEffect(() => {
    const root = document.documentElement;
    root.classList.add('collector-window');
    // The window is cut to the bubble's shape, as on every platform with regions.
    root.classList.add('collector-shaped');
    const transport = host_transport();
    let named = false;
    const offStatus = transport.listen('collector-status', (payload) => {
      const next = parseCollectorStatus(payload);
      if (next === undefined) return;
      clearTimer(answerTimer);
      setStatus(next);
    });
    const offCanvas = transport.listen('collector-canvas', (payload) => {
      if (typeof payload !== 'string') return;
      named = true;
      setCanvasName(payload);
    });
    invoke('desktop_collector_canvas')
      .then((name) => {
        if (!named && typeof name === 'string') setCanvasName(name);
      })
      .catch(() => undefined);
    const family = button.current ? getComputedStyle(button.current).fontFamily : '';
    if (family) setFontFamily(family);
    return () => {
      offStatus();
      offCanvas();
    };
  }, [setStatus]);

  // ---- open, held open, label and widths ----
  const open = !moving && (hover || dragOver || status !== null);
  const [heldOpen, setHeldOpen] = useState(open);
  useEffect(() => {
    if (open) {
      setHeldOpen(true);
      return undefined;
    }
    if (moving) {
      setHeldOpen(false);
      return undefined;
    }
    const timer = window.setTimeout(() => setHeldOpen(false), COLLAPSE_HOLD_MS);
    return () => window.clearTimeout(timer);
  }, [open, moving]);

  const liveText =
    status !== null ? translate(STATUS_LABEL[status.phase]) : dragOver ? translate('松开添加素材') : canvasName || translate('活跃画布');
  const shownText = useRef(liveText);
  if (open) shownText.current = liveText;
  const labelText = shownText.current;

  const buttonWidth = collectorButtonWidth(measureLabel(labelText, `600 12px ${fontFamily}`));
  const wantedWidth = collectorOpenWidth(buttonWidth);
  const [windowWidth, setWindowWidth] = useState(wantedWidth);
  const [narrowing, setNarrowing] = useState(false);
  useEffect(() => {
    if (wantedWidth >= windowWidth || !open || prefersReducedMotion()) {
      setNarrowing(wantedWidth < windowWidth && open);
      setWindowWidth(wantedWidth);
      return undefined;
    }
    setNarrowing(true);
    const timer = window.setTimeout(() => setWindowWidth(wantedWidth), MOTION.collapseMs);
    return () => window.clearTimeout(timer);
  }, [wantedWidth, windowWidth, open]);

  // ---- native size and shape ----
  const expandCall = useRef(0);
  useEffect(() => {
    const call = ++expandCall.current;
    const args = heldOpen ? { expanded: true, width: windowWidth } : { expanded: false };
    invoke('desktop_collector_expand', args)
      .then((left) => {
        if (call === expandCall.current && typeof left === 'boolean') setExpandLeft(left);
      })
      .catch(() => undefined);
  }, [heldOpen, windowWidth]);

  useEffect(() => {
    invoke('desktop_collector_settled', { settled: false }).catch(() => undefined);
    const timer = window.setTimeout(() => repaintCollector(true), SETTLE_MS);
    return () => window.clearTimeout(timer);
  }, [status, heldOpen, buttonWidth, open]);

  // ---- pointer and mouse ----
  const startNativeDrag = () => {
    press.current = null;
    clicks.current = [];
    dragging.current = true;
    clearTimer(leaveTimer);
    clearTimer(dragLeaveTimer);
    movingRef.current = true;
    setMoving(true);
    setHover(false);
    invoke('desktop_collector_drag')
      .then((left) => {
        if (typeof left === 'boolean') setExpandLeft(left);
      })
      .catch((error: unknown) => setStatus({ phase: 'error', message: error instanceof Error ? error.message : String(error) }))
      .finally(() => {
        dragging.current = false;
        clicks.current = [];
        movingRef.current = false;
        setMoving(false);
        setHover(false);
      });
  };

  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    press.current = { x: event.screenX, y: event.screenY };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: React.PointerEvent<HTMLDivElement>) => {
    const from = press.current;
    if (from === null || dragging.current || (event.buttons & 1) === 0) return;
    if (Math.hypot(event.screenX - from.x, event.screenY - from.y) <= CLICK_SLOP_PX) return;
    startNativeDrag();
  };
  const onPointerUp = (event: React.PointerEvent<HTMLDivElement>) => {
    event.currentTarget.releasePointerCapture?.(event.pointerId);
    const from = press.current;
    press.current = null;
    const here = { x: event.screenX, y: event.screenY, at: Date.now() };
    if (from !== null && !dragging.current && Math.hypot(here.x - from.x, here.y - from.y) <= CLICK_SLOP_PX) {
      const recent = clicks.current.filter(
        (click) => here.at - click.at <= DOUBLE_CLICK_MS && Math.hypot(here.x - click.x, here.y - click.y) <= CLICK_SLOP_PX,
      );
      clicks.current = [...recent, here].slice(-2);
    } else {
      clicks.current = [];
    }
  };
  const onPointerCancel = () => {
    press.current = null;
    clicks.current = [];
  };
  const onDoubleClick = () => {
    if (!dragging.current && clicks.current.length === 2) invoke('desktop_show').catch(() => undefined);
    clicks.current = [];
  };
  const onMouseEnter = () => {
    clearTimer(leaveTimer);
    if (!movingRef.current) setHover(true);
  };
  const onMouseLeave = () => {
    clearTimer(leaveTimer);
    leaveTimer.current = window.setTimeout(() => setHover(false), POINTER_GRACE_MS);
  };
  const onContextMenu = (event: React.MouseEvent) => {
    event.preventDefault();
    press.current = null;
    const labels = Object.fromEntries(Object.entries(MENU_LABELS).map(([key, text]) => [key, translate(text)]));
    invoke('desktop_collector_menu', labels).catch((error: unknown) =>
      setStatus({ phase: 'error', message: error instanceof Error ? error.message : String(error) }),
    );
  };

  // ---- drops ----
  const beginDragOver = () => {
    clearTimer(dragLeaveTimer);
    dragCount.current += 1;
    setDragOver(true);
    if (statusRef.current?.phase !== 'busy') setStatus(null);
  };
  const endDragOver = () => {
    dragCount.current = Math.max(0, dragCount.current - 1);
    if (dragCount.current > 0) return;
    clearTimer(dragLeaveTimer);
    dragLeaveTimer.current = window.setTimeout(() => setDragOver(false), POINTER_GRACE_MS);
  };

  // Sends the record to the main window, which answers with statuses. Without an answer the
  // bubble would stay busy for good and refuse every later drop.
  const deliver = async (read: () => Promise<CollectorDropRecord> | CollectorDropRecord) => {
    if (reading.current || statusRef.current?.phase === 'busy') return;
    reading.current = true;
    setStatus({ phase: 'busy', message: translate(TEXT.busy) });
    try {
      const record = await read();
      clearTimer(answerTimer);
      answerTimer.current = window.setTimeout(() => {
        if (statusRef.current?.phase === 'busy') setStatus({ phase: 'error', message: translate(TEXT.notReady) });
      }, MAIN_ANSWER_MS);
      await invoke('event.emit_to', { target: 'main', event: 'collector-drop', payload: record });
    } catch (error) {
      clearTimer(answerTimer);
      setStatus({ phase: 'error', message: error instanceof Error ? error.message : String(error) });
    } finally {
      reading.current = false;
    }
  };

  const resetDrag = () => {
    dragCount.current = 0;
    clearTimer(dragLeaveTimer);
    setDragOver(false);
  };

  const onDragEnter = (event: React.DragEvent) => {
    if (!hasDroppableData(event.dataTransfer)) return;
    event.preventDefault();
    beginDragOver();
  };
  const onDragOver = (event: React.DragEvent) => {
    event.preventDefault();
    const acceptable = hasDroppableData(event.dataTransfer) && statusRef.current?.phase !== 'busy';
    event.dataTransfer.dropEffect = acceptable ? 'copy' : 'none';
  };
  const onDragLeave = () => endDragOver();
  const onDrop = (event: React.DragEvent) => {
    event.preventDefault();
    resetDrag();
    repaintCollector();
    const data = event.dataTransfer;
    void deliver(() => readCollectorDrop(data));
  };

  // Files from another program come from the host: the page's own drop sees none of them.
  const deliverRef = useRef(deliver);
  deliverRef.current = deliver;
  useEffect(
    () =>
      host_transport().listen('collector-file-drag', (payload) => {
        const drag = parseHostFileDrag(payload);
        if (drag === undefined) return;
        if (drag.phase === 'over') {
          clearTimer(dragLeaveTimer);
          dragCount.current = 1;
          setDragOver(true);
          if (statusRef.current?.phase !== 'busy') setStatus(null);
        } else if (drag.phase === 'leave') {
          endDragOver();
        } else {
          resetDrag();
          repaintCollector();
          void deliverRef.current(() => readHostFileDrop(drag.files));
        }
      }),
    [setStatus],
  );

  useEffect(
    () => () => {
      for (const timer of [statusTimer, answerTimer, leaveTimer, dragLeaveTimer]) clearTimer(timer);
    },
    [],
  );

  // The label is made again when its text changes, so that it enters anew.
  const [labelKey, setLabelKey] = useState(0);
  const lastLabel = useRef(labelText);
  useLayoutEffect(() => {
    if (lastLabel.current !== labelText) {
      lastLabel.current = labelText;
      setLabelKey((key) => key + 1);
    }
  }, [labelText]);

  const classes = ['collector-icon'];
  if (open) classes.push('expanded');
  if (open && narrowing) classes.push('narrowing');
  if (expandLeft) classes.push('expand-left');
  if (dragOver) classes.push('drag-over');
  if (moving) classes.push('moving');
  if (status !== null) classes.push(status.phase);
  const tooltip = status?.message ?? translate(TOOLTIP);
  const showLabel = open || heldOpen;

  return (
    <div className={`collector-hit-area${expandLeft ? ' expand-left' : ''}`} style={motionProperties()}>
      <div
        ref={button}
        className={classes.join(' ')}
        style={{ width: open ? buttonWidth : undefined }}
        title={tooltip}
        aria-label={tooltip}
        role="button"
        data-testid="collector"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerCancel}
        onDoubleClick={onDoubleClick}
        onMouseEnter={onMouseEnter}
        onMouseLeave={onMouseLeave}
        onContextMenu={onContextMenu}
        onDragStart={(event) => event.preventDefault()}
        onDragEnter={onDragEnter}
        onDragOver={onDragOver}
        onDragLeave={onDragLeave}
        onDrop={onDrop}
      >
        <span className="collector-mark">
          <Mark />
        </span>
        {showLabel && (
          <span key={labelKey} className={`collector-label${open ? '' : ' closing'}`} aria-live="polite">
            {labelText}
          </span>
        )}
      </div>
      {moving && (
        <div className="collector-mirror" aria-hidden="true">
          <span className="collector-mark">
            <Mark />
          </span>
        </div>
      )}
    </div>
  );
}

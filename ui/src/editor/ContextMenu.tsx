// A menu at a window point: kept 8 px inside the window, keyboard-driven over its enabled
// entries, closed by the shared pop-up rule.

import { useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useDismiss } from './useDismiss';
import './editorControls.css';

export interface ContextMenuEntry {
  readonly label: string;
  readonly danger?: boolean;
  readonly disabled?: boolean;
  readonly run: () => void;
}

export const MENU_MARGIN = 8;

/** The menu's top-left corner so that its whole box stays MENU_MARGIN inside the window. */
export function menuPosition(
  point: { x: number; y: number },
  menu: { width: number; height: number },
  window: { width: number; height: number },
): { left: number; top: number } {
  return {
    left: Math.max(MENU_MARGIN, Math.min(point.x, window.width - menu.width - MENU_MARGIN)),
    top: Math.max(MENU_MARGIN, Math.min(point.y, window.height - menu.height - MENU_MARGIN)),
  };
}

export interface ContextMenuProps {
  readonly x: number;
  readonly y: number;
  readonly entries: readonly ContextMenuEntry[];
  readonly onClose: () => void;
  readonly label?: string;
}

export function ContextMenu({ x, y, entries, onClose, label }: ContextMenuProps) {
  const box = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState({ left: x, top: y });
  useDismiss(true, [box], onClose);

  useLayoutEffect(() => {
    const element = box.current;
    if (element === null) return;
    const rect = element.getBoundingClientRect();
    setPosition(menuPosition({ x, y }, rect, { width: window.innerWidth, height: window.innerHeight }));
  }, [x, y, entries.length]);

  useLayoutEffect(() => {
    box.current?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
  }, []);

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Tab') {
      event.preventDefault();
      onClose();
      return;
    }
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const enabled = [...(box.current?.querySelectorAll<HTMLButtonElement>('button:not(:disabled)') ?? [])];
    if (enabled.length === 0) return;
    const at = enabled.indexOf(document.activeElement as HTMLButtonElement);
    const step = event.key === 'ArrowDown' ? 1 : -1;
    const next = at === -1 ? (step === 1 ? 0 : enabled.length - 1) : (at + step + enabled.length) % enabled.length;
    enabled[next]?.focus();
  };

  return (
    <div
      ref={box}
      className="context-menu"
      role="menu"
      aria-label={label}
      data-popup-open="true"
      style={{ left: position.left, top: position.top }}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
    >
      {entries.map((entry, index) => (
        <button
          key={`${index}:${entry.label}`}
          type="button"
          role="menuitem"
          className={entry.danger === true ? 'danger' : undefined}
          disabled={entry.disabled === true}
          onClick={() => {
            onClose();
            entry.run();
          }}
        >
          {entry.label}
        </button>
      ))}
    </div>
  );
}

// The one dialog frame: backdrop, titled box with a close button, first focus, a Tab trap,
// Escape and a press on the backdrop to close.

import { useEffect, useLayoutEffect, useRef, type MouseEvent, type ReactNode } from 'react';
import { CloseIcon } from './icons';
import { use_ui_language } from './i18n/language';
import { translate } from './i18n/translate';
import './modal.css';

export interface ModalProps {
  title: string;
  children?: ReactNode;
  onClose: () => void;
  wide?: boolean;
  dismissible?: boolean;
  closeOnBackdrop?: boolean;
  className?: string;
}

const FIRST_FOCUS = [
  'input:not([disabled]):not([type="hidden"])',
  'textarea:not([disabled])',
  '[contenteditable="true"]',
].join(',');
const TAB_STOPS = [
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'textarea:not([disabled])',
  'select:not([disabled])',
  '[tabindex="0"]',
].join(',');
// A recording shortcut field and an open pop-up take their own Escape first.
const OWNS_ESCAPE = '[data-shortcut-recording="true"], [data-popup-open="true"]';

export function Modal({
  title,
  children,
  onClose,
  wide = false,
  dismissible = true,
  closeOnBackdrop = true,
  className = '',
}: ModalProps) {
  use_ui_language();
  const box = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const element = box.current;
    if (element && !element.contains(document.activeElement)) {
      const target =
        element.querySelector<HTMLElement>(FIRST_FOCUS) ?? element.querySelector<HTMLElement>('button:not([disabled])');
      target?.focus();
    }
    return () => {
      if (previous?.isConnected) previous.focus();
    };
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const element = box.current;
      if (!element) return;
      if (event.key === 'Escape') {
        if (event.target instanceof Element && event.target.closest(OWNS_ESCAPE)) return;
        event.stopPropagation();
        if (dismissible) onClose();
        return;
      }
      if (event.key !== 'Tab') return;
      const stops = [...element.querySelectorAll<HTMLElement>(TAB_STOPS)];
      const first = stops[0];
      const last = stops.at(-1);
      if (!first || !last) {
        event.preventDefault();
        return;
      }
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKeyDown, true);
    return () => document.removeEventListener('keydown', onKeyDown, true);
  }, [onClose, dismissible]);

  const onBackdropDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget && dismissible && closeOnBackdrop) onClose();
  };

  const classes = ['modal', wide ? 'wide' : '', className].filter(Boolean).join(' ');
  return (
    <div className="modal-backdrop" onMouseDown={onBackdropDown}>
      <div ref={box} className={classes} role="dialog" aria-modal="true" aria-label={title}>
        <div className="modal-header">
          <h2>{title}</h2>
          <button type="button" className="icon-button" aria-label={translate('关闭')} disabled={!dismissible} onClick={onClose}>
            <CloseIcon size={18} />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

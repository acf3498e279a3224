// The closing rule every pop-up shares (selects, the shape menu, the layer menu, context menus):
// a press or context-menu request outside it, Escape, or the window losing focus closes it.
// The listeners sit on the window in the capture phase so that a board or dialog handler below
// cannot swallow the press first, and so the Escape is consumed before the dialog sees it.

import { useEffect, useRef, type RefObject } from 'react';

export type DismissArea = RefObject<HTMLElement | null>;

export function useDismiss(open: boolean, areas: readonly DismissArea[], onDismiss: () => void): void {
  const latest = useRef({ areas, onDismiss });
  latest.current = { areas, onDismiss };

  useEffect(() => {
    if (!open) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node && latest.current.areas.some((area) => area.current?.contains(target) ?? false);
    const onPress = (event: Event) => {
      if (!inside(event.target)) latest.current.onDismiss();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      latest.current.onDismiss();
    };
    const onBlur = (event: FocusEvent) => {
      // Element blurs reach a window listener only in the capture phase; this one listens in the
      // bubble phase, so only the window's own blur arrives — but stay strict about it.
      if (!(event.target instanceof Node)) latest.current.onDismiss();
    };
    window.addEventListener('pointerdown', onPress, true);
    window.addEventListener('contextmenu', onPress, true);
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('pointerdown', onPress, true);
      window.removeEventListener('contextmenu', onPress, true);
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [open]);
}

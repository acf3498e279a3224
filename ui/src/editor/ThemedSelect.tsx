// A select drawn in the theme's colours: a combobox button and a list box that the keyboard
// drives from the button, so the focus never leaves it.

import { useId, useRef, useState, type KeyboardEvent } from 'react';
import { useDismiss } from './useDismiss.ts';
import './editor.css';
import ChevronDown from 'lucide-react/icons/chevron-down';
import Check from 'lucide-react/icons/check';

export interface SelectOption<V extends string> {
  readonly value: V;
  readonly label: string;
  readonly disabled?: boolean;
}

export interface ThemedSelectProps<V extends string> {
  readonly label: string;
  readonly value: V;
  readonly options: readonly SelectOption<V>[];
  readonly onChange: (value: V) => void;
  readonly disabled?: boolean;
}

/** Where the highlight goes for a key, or none for a key the list does not take. */
export function movedHighlight(key: string, highlight: number | undefined, current: number, count: number): number | undefined {
  if (count === 0) return undefined;
  const from = highlight ?? current;
  switch (key) {
    case 'ArrowDown':
      return from < 0 ? 0 : (from + 1) % count;
    case 'ArrowUp':
      return from < 0 ? count - 1 : (from - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return undefined;
  }
}

export function ThemedSelect<V extends string>({ label, value, options, onChange, disabled = false }: ThemedSelectProps<V>) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState<number | undefined>(undefined);
  const area = useRef<HTMLDivElement>(null);
  const listId = useId();
  const current = options.findIndex((option) => option.value === value);
  const chosen = options[current];

  const close = () => {
    setOpen(false);
    setHighlight(undefined);
  };
  const openAt = (index: number | undefined) => {
    setOpen(true);
    setHighlight(index !== undefined && index >= 0 ? index : undefined);
  };
  const choose = (index: number) => {
    const option = options[index];
    if (option === undefined || option.disabled) return;
    close();
    if (option.value !== value) onChange(option.value);
  };

  useDismiss(open, [area], close);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const key = event.key;
    if (key === 'Tab') {
      close();
      return;
    }
    if (key === 'Enter' || key === ' ') {
      event.preventDefault();
      if (open && highlight !== undefined) choose(highlight);
      else if (open) close();
      else openAt(current);
      return;
    }
    if ((key === 'ArrowDown' || key === 'ArrowUp') && !open) {
      event.preventDefault();
      openAt(current);
      return;
    }
    const next = movedHighlight(key, highlight, current, options.length);
    if (next === undefined) return;
    event.preventDefault();
    openAt(next);
  };

  const optionId = (index: number) => `${listId}-${index}`;
  return (
    <div ref={area} className="themed-select" data-popup-open={open ? 'true' : undefined}>
      <button
        type="button"
        role="combobox"
        aria-label={label}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={open && highlight !== undefined ? optionId(highlight) : undefined}
        disabled={disabled}
        onClick={() => (open ? close() : openAt(current))}
        onKeyDown={onKeyDown}
      >
        <span className="themed-select-value">{chosen?.label ?? ''}</span>
        <span className="themed-select-arrow" aria-hidden="true">
          <ChevronDown size={14} />
        </span>
      </button>
      {open && (
        <ul id={listId} role="listbox" aria-label={label} className="themed-select-list" onPointerMove={() => setHighlight(undefined)}>
          {options.map((option, index) => (
            <li
              key={option.value}
              id={optionId(index)}
              role="option"
              aria-selected={index === current}
              aria-disabled={option.disabled === true ? true : undefined}
              data-highlighted={index === highlight ? 'true' : undefined}
              // The focus stays on the button, which owns the keys.
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => choose(index)}
            >
              <span className="themed-select-check" aria-hidden="true">
                {index === current && <Check size={14} />}
              </span>
              {option.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

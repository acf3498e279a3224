// The toolbar's pen: a button that takes or leaves the pen tool and, while the pen is the
// tool, its colour and width.

import { translate } from '../frame/i18n/translate.ts';
import { colorWithAlpha } from '../model/color.ts';
import { PEN_WIDTH, type PenSettings } from '../model/pen.ts';
import { ColorControl } from './ColorControl.tsx';
import './editor.css';
import PenLine from 'lucide-react/icons/pen-line';

export interface PenToolProps {
  readonly active: boolean;
  readonly pen: PenSettings;
  readonly onToggle: () => void;
  readonly onPenChange: (pen: PenSettings) => void;
}

/** The pen after a colour control change; the pen always has a colour, so none keeps it. */
export function penWithColor(pen: PenSettings, color: string | undefined, opacity: number): PenSettings {
  return { ...pen, color: color ?? pen.color, opacity };
}

export function PenTool({ active, pen, onToggle, onPenChange }: PenToolProps) {
  return (
    <div className="pen-tool">
      <button type="button" aria-pressed={active} aria-label={translate('画笔')} title={translate('画笔 · Esc 退出')} onClick={onToggle}>
        <PenLine size={16} />
      </button>
      {active && (
        <div className="pen-settings" role="group" aria-label={translate('画笔设置')}>
          <ColorControl
            label={translate('画笔')}
            color={pen.color}
            opacity={pen.opacity}
            onChange={(color, opacity) => onPenChange(penWithColor(pen, color, opacity))}
          />
          <label className="pen-width">
            <span className="field-label">{translate('粗细')}</span>
            <input
              type="range"
              min={PEN_WIDTH.min}
              max={PEN_WIDTH.max}
              step={1}
              value={pen.width}
              aria-label={translate('画笔粗细')}
              onChange={(event) => onPenChange({ ...pen, width: Number(event.currentTarget.value) })}
            />
            <span className="pen-sample-box" aria-hidden="true">
              <span className="pen-sample" style={{ width: pen.width, height: pen.width, background: colorWithAlpha(pen.color, pen.opacity) }} />
            </span>
            <output>{pen.width}</output>
          </label>
        </div>
      )}
    </div>
  );
}

// The toolbar's shape tools behind one button: it shows the active shape, puts the select
// tool back when a shape is being drawn, and otherwise opens the menu of shapes.

import { useRef, useState } from 'react';
import { translate } from '../frame/i18n/translate.ts';
import { useDismiss } from './useDismiss.ts';
import type { LucideIcon } from 'lucide-react';
import Circle from 'lucide-react/icons/circle';
import ChevronDown from 'lucide-react/icons/chevron-down';
import Diamond from 'lucide-react/icons/diamond';
import RectangleHorizontal from 'lucide-react/icons/rectangle-horizontal';
import Triangle from 'lucide-react/icons/triangle';
import './editor.css';

export type ShapeTool = 'rectangle' | 'ellipse' | 'triangle' | 'diamond';
/** The tools the menu hands back: a shape, or the select tool. */
export type ShapeMenuTool = ShapeTool | 'select';

export const SHAPE_TOOLS: readonly { readonly tool: ShapeTool; readonly name: string; readonly Icon: LucideIcon }[] = Object.freeze([
  { tool: 'rectangle', name: '矩形', Icon: RectangleHorizontal },
  { tool: 'ellipse', name: '圆形', Icon: Circle },
  { tool: 'triangle', name: '三角形', Icon: Triangle },
  { tool: 'diamond', name: '菱形', Icon: Diamond },
]);

function shapeOf(tool: string) {
  return SHAPE_TOOLS.find((shape) => shape.tool === tool);
}

/** The tool a press on the main button leaves the board with, or none when it only toggles the menu. */
export function mainButtonTool(tool: string): ShapeMenuTool | undefined {
  return shapeOf(tool) !== undefined ? 'select' : undefined;
}

/** The tool a menu entry chooses: that shape, or select when it is already the tool. */
export function entryTool(tool: string, entry: ShapeTool): ShapeMenuTool {
  return tool === entry ? 'select' : entry;
}

export function ShapeMenu({ tool, onTool }: { readonly tool: string; readonly onTool: (tool: ShapeMenuTool) => void }) {
  const [open, setOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  useDismiss(open, [area], () => setOpen(false));
  const active = shapeOf(tool);
  const shown = active ?? SHAPE_TOOLS[0];

  const pressMain = () => {
    const next = mainButtonTool(tool);
    if (next === undefined) {
      setOpen((was) => !was);
      return;
    }
    setOpen(false);
    onTool(next);
  };
  return (
    <div ref={area} className="shape-menu" data-popup-open={open ? 'true' : undefined}>
      <button type="button" aria-label={translate('图形工具')} title={translate('图形')} aria-pressed={active !== undefined} onClick={pressMain}>
        {shown !== undefined && <shown.Icon size={16} />}
      </button>
      <button
        type="button"
        className="shape-menu-more"
        aria-label={translate('更多图形')}
        title={translate('更多图形')}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
      >
        <ChevronDown size={12} />
      </button>
      {open && (
        <div className="shape-menu-list" role="menu" aria-label={translate('图形工具')}>
          {SHAPE_TOOLS.map((shape) => (
            <button
              key={shape.tool}
              type="button"
              role="menuitemradio"
              aria-checked={tool === shape.tool}
              aria-label={translate('绘制{v0}', { v0: translate(shape.name) })}
              onClick={() => {
                setOpen(false);
                onTool(entryTool(tool, shape.tool));
              }}
            >
              <shape.Icon size={16} />
              {translate(shape.name)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

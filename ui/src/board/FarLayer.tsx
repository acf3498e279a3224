// One canvas layer of the far rendering, inside the world layer: a pan moves it
// with the world transform; the board hands it a new frame, and it draws again,
// only when the view leaves the area it was drawn for, when the zoom rests, and
// when its items change.

import { memo, useLayoutEffect, useRef } from 'react';
import type { CanvasItem } from '../model/types.ts';
import { itemAccessibleName } from './BoardItem.tsx';
import { drawLayer, showsMovedDrawing, type FarTheme, type LayerFrame, type ThumbnailSource } from './farRendering.ts';

export interface FarLayerProps {
  readonly items: readonly CanvasItem[];
  readonly selected: ReadonlySet<string>;
  readonly frame: LayerFrame;
  readonly theme: () => FarTheme;
  readonly thumbnail: ThumbnailSource;
  /** Changes when a thumbnail became ready. */
  readonly thumbnailVersion: number;
  /** Shifted with a move's items, as drawn. */
  readonly moving?: boolean;
}

export const farLayerStats = { draws: 0, drawMs: 0 };

interface Drawn {
  readonly items: readonly CanvasItem[];
  readonly selected: ReadonlySet<string>;
  readonly frame: LayerFrame;
  readonly thumbnailVersion: number;
}

function sameItems(a: readonly CanvasItem[], b: readonly CanvasItem[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

function FarLayerView({ items, selected, frame, theme, thumbnail, thumbnailVersion, moving = false }: FarLayerProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const drawn = useRef<Drawn | undefined>(undefined);

  useLayoutEffect(() => {
    const element = canvas.current;
    if (element === null) return;
    // The layers are split again whenever the kept set changes; the same items need no new drawing.
    const last = drawn.current;
    const unchanged = last !== undefined && last.selected === selected && last.thumbnailVersion === thumbnailVersion;
    if (unchanged && last.frame === frame && sameItems(last.items, items)) return;
    // The drop of a move of all it shows: the drawing, shifted by the move, already shows it there.
    if (unchanged && showsMovedDrawing(last.frame, last.items, frame, items)) {
      element.style.left = `${frame.area.x}px`;
      element.style.top = `${frame.area.y}px`;
      drawn.current = { items, selected, frame, thumbnailVersion };
      return;
    }
    const width = Math.max(1, Math.round(frame.area.width * frame.scale));
    const height = Math.max(1, Math.round(frame.area.height * frame.scale));
    if (element.width !== width) element.width = width;
    if (element.height !== height) element.height = height;
    element.style.left = `${frame.area.x}px`;
    element.style.top = `${frame.area.y}px`;
    element.style.width = `${frame.area.width}px`;
    element.style.height = `${frame.area.height}px`;
    const context = element.getContext('2d');
    const started = performance.now();
    if (context !== null) drawLayer(context, frame, items, selected, theme(), thumbnail, frame.zoom);
    farLayerStats.draws += 1;
    farLayerStats.drawMs += performance.now() - started;
    drawn.current = { items, selected, frame, thumbnailVersion };
  }, [items, selected, frame, theme, thumbnail, thumbnailVersion]);

  return <canvas ref={canvas} className={moving ? 'far-layer moving' : 'far-layer'} aria-hidden="true" />;
}

export const FarLayer = memo(FarLayerView);

/** The accessible name of a drawn item, on an element that is never painted. */
const FarProxy = memo(function FarProxy({ id, name }: { id: string; name: string }) {
  return <div role="group" aria-label={name} data-proxy-id={id} />;
});

/** The proxies of the drawn items in view; one memo for all, as a board render during a pan walks none of them. */
export const FarProxies = memo(function FarProxies({ items }: { items: readonly CanvasItem[] }) {
  return (
    <div className="far-proxies">
      {items.map((item) => (
        <FarProxy key={item.id} id={item.id} name={itemAccessibleName(item)} />
      ))}
    </div>
  );
});

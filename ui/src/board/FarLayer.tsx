// One canvas layer of the far rendering, inside the world layer: a pan moves it
// with the world transform; it is drawn again on zoom and item changes, or when
// a pan leaves the margin it was drawn with.

import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { CULL_MARGIN } from '../model/viewport.ts';
import type { Size } from '../model/geometry.ts';
import type { CanvasItem, Viewport } from '../model/types.ts';
import { drawLayer, layerFrame, type FarTheme, type LayerFrame, type ThumbnailSource } from './farRendering.ts';

export interface FarLayerProps {
  readonly items: readonly CanvasItem[];
  readonly selected: ReadonlySet<string>;
  readonly viewport: Viewport;
  readonly size: Size;
  readonly theme: () => FarTheme;
  readonly thumbnail: ThumbnailSource;
  /** Changes when a thumbnail became ready. */
  readonly thumbnailVersion: number;
}

interface Drawn {
  readonly frame: LayerFrame;
  readonly items: readonly CanvasItem[];
  readonly selected: ReadonlySet<string>;
  readonly zoom: number;
  readonly thumbnailVersion: number;
  readonly restedAt: number;
}

function sameItems(a: readonly CanvasItem[], b: readonly CanvasItem[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}

function covers(frame: LayerFrame, viewport: Viewport, size: Size): boolean {
  const { area } = frame;
  const left = -viewport.x / viewport.zoom;
  const top = -viewport.y / viewport.zoom;
  return left >= area.x && top >= area.y && left + size.width / viewport.zoom <= area.x + area.width && top + size.height / viewport.zoom <= area.y + area.height;
}

export const farLayerStats = { draws: 0, drawMs: 0 };

// While a zoom goes on, the drawn layer scales with the world layer and is drawn
// sharp again once the zoom rests, unless the view leaves what it covers.
const ZOOM_REST_MS = 120;

function FarLayerView({ items, selected, viewport, size, theme, thumbnail, thumbnailVersion }: FarLayerProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const drawn = useRef<Drawn | undefined>(undefined);
  const rest = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [rested, setRested] = useState(0);
  useEffect(() => () => clearTimeout(rest.current), []);

  useLayoutEffect(() => {
    const element = canvas.current;
    if (element === null) return;
    const last = drawn.current;
    const unchanged =
      last !== undefined && last.selected === selected && last.thumbnailVersion === thumbnailVersion && sameItems(last.items, items) && covers(last.frame, viewport, size);
    if (unchanged && last.zoom === viewport.zoom) return;
    if (unchanged && last.zoom !== viewport.zoom && last.restedAt === rested) {
      clearTimeout(rest.current);
      rest.current = setTimeout(() => setRested((n) => n + 1), ZOOM_REST_MS);
      return;
    }
    clearTimeout(rest.current);
    const ratio = Math.min(2, globalThis.devicePixelRatio || 1);
    const frame = layerFrame(viewport, size, CULL_MARGIN, ratio);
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
    if (context !== null) drawLayer(context, frame, items, selected, theme(), thumbnail, viewport.zoom);
    farLayerStats.draws += 1;
    farLayerStats.drawMs += performance.now() - started;
    drawn.current = { frame, items, selected, zoom: viewport.zoom, thumbnailVersion, restedAt: rested };
  });

  return <canvas ref={canvas} className="far-layer" aria-hidden="true" />;
}

export const FarLayer = memo(FarLayerView);

/** The accessible name of a drawn item, on an element that is never painted. */
export const FarProxy = memo(function FarProxy({ id, name }: { id: string; name: string }) {
  return <div role="group" aria-label={name} data-proxy-id={id} />;
});

// The desktop window on a Mac delivers pans and pinches as one window event
// instead of wheel events; the detail comes from outside the page and is checked.

export const NATIVE_CANVAS_INPUT_EVENT = 'plumweft:native-canvas-input';

export type NativeCanvasInput =
  | { readonly kind: 'pan'; readonly dx: number; readonly dy: number; readonly x: number; readonly y: number }
  | { readonly kind: 'zoom'; readonly factor: number; readonly x: number; readonly y: number };

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function parseNativeCanvasInput(detail: unknown): NativeCanvasInput | undefined {
  if (typeof detail !== 'object' || detail === null) return undefined;
  const record = detail as Record<string, unknown>;
  const { x, y } = record;
  if (!finite(x) || !finite(y)) return undefined;
  if (record.kind === 'pan') {
    const { dx, dy } = record;
    return finite(dx) && finite(dy) ? { kind: 'pan', dx, dy, x, y } : undefined;
  }
  if (record.kind === 'zoom') {
    const { factor } = record;
    return finite(factor) && factor > 0 ? { kind: 'zoom', factor, x, y } : undefined;
  }
  return undefined;
}

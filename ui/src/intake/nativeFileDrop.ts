// Files dragged onto the desktop window from another program. The engine gives the page's drop
// handler nothing for them, so the window host takes the drag and sends the files' paths and
// the drop point (in the page's CSS pixels) as one event; the payload comes from outside the
// page and is checked.

export const NATIVE_FILE_DROP_EVENT = 'native-file-drop';

export interface NativeFileDrop {
  readonly paths: readonly string[];
  readonly x: number;
  readonly y: number;
}

export function parseNativeFileDrop(payload: unknown): NativeFileDrop | undefined {
  if (typeof payload !== 'object' || payload === null) return undefined;
  const { paths, x, y } = payload as Record<string, unknown>;
  if (typeof x !== 'number' || !Number.isFinite(x) || typeof y !== 'number' || !Number.isFinite(y)) return undefined;
  if (!Array.isArray(paths) || paths.length === 0) return undefined;
  if (!paths.every((path): path is string => typeof path === 'string' && path.startsWith('/'))) return undefined;
  return { paths: [...paths], x, y };
}

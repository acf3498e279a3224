// The export of originals as the editor's commands reach it: through the operation table,
// with the items a test hands in. Tests drive it through globalThis.__plumweftOriginals.

import { useEffect } from 'react';
import { editorOperations, type OriginalsExport } from '../src/editor/operations';
import type { CanvasItem } from '../src/model/types';

export interface OriginalsPageHandle {
  exportOne(item: CanvasItem): Promise<boolean>;
  exportSeveral(items: CanvasItem[]): Promise<OriginalsExport | undefined>;
}

declare global {
  var __plumweftOriginals: OriginalsPageHandle | undefined;
}

export function OriginalsPage() {
  useEffect(() => {
    globalThis.__plumweftOriginals = {
      exportOne: (item) => editorOperations.exportOneOriginal(item),
      exportSeveral: (items) => editorOperations.exportOriginalsToFolder(items),
    };
    document.body.dataset.originalsReady = 'true';
    return () => {
      globalThis.__plumweftOriginals = undefined;
    };
  }, []);
  return <p data-testid="originals-page">originals</p>;
}

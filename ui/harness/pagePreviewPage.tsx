// The link preview's page reading on a page of its own, so that a bench can time the
// decoding and the metadata read in the engine that runs them.

import { useEffect } from 'react';
import { decodePage, readPageMetadata } from '../src/intake/linkPreview';

declare global {
  var __plumweftPagePreview: { decodePage: typeof decodePage; readPageMetadata: typeof readPageMetadata } | undefined;
}

export function PagePreviewPage() {
  useEffect(() => {
    globalThis.__plumweftPagePreview = { decodePage, readPageMetadata };
    document.body.dataset.pagePreviewReady = 'true';
    return () => {
      globalThis.__plumweftPagePreview = undefined;
      delete document.body.dataset.pagePreviewReady;
    };
  }, []);
  return <p>page preview</p>;
}

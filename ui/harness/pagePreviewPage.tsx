// The link preview's page reading on a page of its own, so that a bench can time the
// decoding and the metadata read in the engine that runs them, and a test can hold the
// read against the engine's own parse of whole pages.

import { useEffect } from 'react';
import { decodePage, readDocumentMetadata, readPageMetadata } from '../src/intake/linkPreview';
import { METADATA_PAGES } from '../src/intake/testing/metadataPages';

declare global {
  var __plumweftPagePreview:
    | {
        decodePage: typeof decodePage;
        readPageMetadata: typeof readPageMetadata;
        readDocumentMetadata: typeof readDocumentMetadata;
        pages: typeof METADATA_PAGES;
      }
    | undefined;
}

export function PagePreviewPage() {
  useEffect(() => {
    globalThis.__plumweftPagePreview = { decodePage, readPageMetadata, readDocumentMetadata, pages: METADATA_PAGES };
    document.body.dataset.pagePreviewReady = 'true';
    return () => {
      globalThis.__plumweftPagePreview = undefined;
      delete document.body.dataset.pagePreviewReady;
    };
  }, []);
  return <p>page preview</p>;
}

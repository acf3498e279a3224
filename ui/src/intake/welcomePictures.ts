// The welcome canvas's three pictures, shipped beside the page and stored as media of the
// open workspace like any imported file. A picture that cannot be had leaves its card
// without one: the canvas is still worth showing.

import { WELCOME_PICTURES, type WelcomeAsset, type WelcomeAssets, type WelcomePictureKey } from '../model/welcome.ts';

export const WELCOME_PICTURE_TIMEOUT_MS = 10_000;

export interface WelcomePictureDeps {
  readonly fetch: typeof fetch;
  /** The page's base address; the pictures live under "/welcome/" of its origin. */
  readonly base: string;
}

export type WelcomeImporter = (file: File) => Promise<WelcomeAsset>;

function mimeOfPicture(name: string): string {
  if (name.endsWith('.gif')) return 'image/gif';
  if (name.endsWith('.png')) return 'image/png';
  return 'image/webp';
}

function defaultDeps(): WelcomePictureDeps {
  return { fetch: (input, init) => globalThis.fetch(input, init), base: document.baseURI };
}

async function loadOne(key: WelcomePictureKey, importer: WelcomeImporter, deps: WelcomePictureDeps): Promise<[WelcomePictureKey, WelcomeAsset] | null> {
  const name = WELCOME_PICTURES[key];
  try {
    const response = await deps.fetch(new URL(`/welcome/${name}`, deps.base).href, { signal: AbortSignal.timeout(WELCOME_PICTURE_TIMEOUT_MS) });
    if (!response.ok) {
      await response.body?.cancel().catch(() => undefined);
      return null;
    }
    const bytes = await response.arrayBuffer();
    const stored = await importer(new File([bytes], name, { type: mimeOfPicture(name) }));
    return [key, { id: stored.id, name: stored.name, mime: stored.mime }];
  } catch {
    return null;
  }
}

/** All three requested at once; a failed request, answer or import only leaves its key out. */
export async function loadWelcomePictures(importer: WelcomeImporter, deps: WelcomePictureDeps = defaultDeps()): Promise<WelcomeAssets> {
  const keys = Object.keys(WELCOME_PICTURES) as WelcomePictureKey[];
  const loaded = await Promise.all(keys.map((key) => loadOne(key, importer, deps)));
  return Object.fromEntries(loaded.filter((entry) => entry !== null));
}

// The selection picture on a page of its own: tests hand it items and generated pictures, it
// renders them with the real renderer, decodes the PNG it got and answers questions about
// its pixels, so that the checks run in the engine that drew them.

import { useEffect } from 'react';
import { renderSelectionPng, snapshotFontFamily } from '../src/editor/selectionSnapshot';
import type { CanvasItem } from '../src/model/types';
import { writeBrowserRecord } from '../src/storage/browserStore';

/** A generated picture (vertical stripes of the colours), or bytes that decode to nothing. */
type AssetRecipe = { width: number; height: number; stripes: string[] } | { garbage: true };

type PixelKind = 'ink' | 'yellow' | 'white' | 'any';

interface Rendered {
  width: number;
  height: number;
  type: string;
  signature: string;
}

interface Span {
  first: number;
  last: number;
  count: number;
}

declare global {
  var __plumweftSnapshot:
    | {
        family(): string;
        /** Renders `items`; pictures from the recipes, or through the storage facade when there are none. */
        render(items: CanvasItem[], assets?: Record<string, AssetRecipe> | null): Promise<Rendered>;
        /** Puts a generated picture into the browser store, where the facade reads media in the web edition. */
        storePicture(assetId: string, recipe: AssetRecipe): Promise<void>;
        /** The error message of a render with the 2D context or the PNG encoder taken away. */
        failWithout(part: 'context' | 'encoder', items: CanvasItem[]): Promise<string>;
        /** The error message of a render, or null when it succeeded. */
        failure(items: CanvasItem[], assets?: Record<string, AssetRecipe> | null): Promise<string | null>;
        pixel(x: number, y: number): number[];
        /** The pixels of a kind inside [x0, x1) x [y0, y1): how many, the first and last column. */
        span(kind: PixelKind, x0: number, y0: number, x1: number, y1: number): Span;
        /** The advance of a text placed one code point at a time, as the renderer places it. */
        advance(font: string, text: string): number;
        /** Milliseconds of each of `rounds` renders of each item list, interleaved. */
        time(lists: CanvasItem[][], rounds: number): Promise<number[][]>;
      }
    | undefined;
}

async function generatedPicture(recipe: AssetRecipe): Promise<Blob> {
  if ('garbage' in recipe) return new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3, 4, 5, 6, 7])], { type: 'image/png' });
  const canvas = document.createElement('canvas');
  canvas.width = recipe.width;
  canvas.height = recipe.height;
  const ctx = canvas.getContext('2d')!;
  const stripe = recipe.width / recipe.stripes.length;
  recipe.stripes.forEach((colour, index) => {
    ctx.fillStyle = colour;
    ctx.fillRect(Math.round(index * stripe), 0, Math.ceil(stripe), recipe.height);
  });
  return new Promise((resolve, reject) => canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('no test picture'))), 'image/png'));
}

function loaderOf(assets: Record<string, AssetRecipe> | null) {
  if (assets === null) return undefined;
  return async (assetId: string) => {
    const recipe = assets[assetId];
    if (recipe === undefined) throw new Error(`no test asset ${assetId}`);
    return generatedPicture(recipe);
  };
}

let pixels: ImageData | undefined;

async function decode(png: Blob): Promise<ImageData> {
  const bitmap = await createImageBitmap(png);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
  ctx.drawImage(bitmap, 0, 0);
  return ctx.getImageData(0, 0, bitmap.width, bitmap.height);
}

function isKind(kind: PixelKind, r: number, g: number, b: number, a: number): boolean {
  switch (kind) {
    case 'ink':
      return a > 128 && r + g + b < 300;
    case 'yellow':
      return a >= 64 && Math.abs(r - 0xff) <= 12 && Math.abs(g - 0xec) <= 14 && Math.abs(b - 0x8a) <= 20;
    case 'white':
      return a === 255 && r === 255 && g === 255 && b === 255;
    case 'any':
      return a > 0;
  }
}

async function signatureOf(png: Blob): Promise<string> {
  const head = new Uint8Array(await png.slice(0, 8).arrayBuffer());
  return Array.from(head, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

function install() {
  globalThis.__plumweftSnapshot = {
    family: snapshotFontFamily,
    async render(items, assets = {}) {
      const png = await renderSelectionPng(items, loaderOf(assets));
      pixels = await decode(png);
      return { width: pixels.width, height: pixels.height, type: png.type, signature: await signatureOf(png) };
    },
    async storePicture(assetId, recipe) {
      await writeBrowserRecord('assets', assetId, await generatedPicture(recipe));
    },
    async failWithout(part, items) {
      const proto = HTMLCanvasElement.prototype;
      const original = part === 'context' ? proto.getContext : proto.toBlob;
      if (part === 'context') proto.getContext = (() => null) as typeof proto.getContext;
      else proto.toBlob = function (callback: BlobCallback) { callback(null); };
      try {
        await renderSelectionPng(items, loaderOf({}));
        return 'no failure';
      } catch (error) {
        return error instanceof Error ? error.message : String(error);
      } finally {
        if (part === 'context') proto.getContext = original as typeof proto.getContext;
        else proto.toBlob = original as typeof proto.toBlob;
      }
    },
    async failure(items, assets = {}) {
      try {
        await renderSelectionPng(items, loaderOf(assets));
        return null;
      } catch (error) {
        return error instanceof Error ? error.message || error.name : String(error);
      }
    },
    pixel(x, y) {
      if (pixels === undefined) throw new Error('nothing rendered');
      const at = (y * pixels.width + x) * 4;
      return Array.from(pixels.data.subarray(at, at + 4));
    },
    span(kind, x0, y0, x1, y1) {
      if (pixels === undefined) throw new Error('nothing rendered');
      const { data, width } = pixels;
      let first = -1;
      let last = -1;
      let count = 0;
      for (let y = Math.max(0, y0); y < Math.min(pixels.height, y1); y += 1) {
        for (let x = Math.max(0, x0); x < Math.min(width, x1); x += 1) {
          const at = (y * width + x) * 4;
          if (!isKind(kind, data[at]!, data[at + 1]!, data[at + 2]!, data[at + 3]!)) continue;
          count += 1;
          if (first < 0 || x < first) first = x;
          if (x > last) last = x;
        }
      }
      return { first, last, count };
    },
    advance(font, text) {
      const ctx = document.createElement('canvas').getContext('2d')!;
      ctx.font = font;
      let total = 0;
      for (const character of text) total += ctx.measureText(character).width;
      return total;
    },
    async time(lists, rounds) {
      const times = lists.map(() => [] as number[]);
      for (let round = 0; round < rounds; round += 1) {
        for (const [index, items] of lists.entries()) {
          const start = performance.now();
          await renderSelectionPng(items, loaderOf({}));
          times[index]!.push(performance.now() - start);
        }
      }
      return times;
    },
  };
}

export function SnapshotPage() {
  useEffect(() => {
    install();
    document.body.dataset.snapshotReady = 'true';
    return () => {
      globalThis.__plumweftSnapshot = undefined;
      delete document.body.dataset.snapshotReady;
    };
  }, []);
  return <p>selection snapshot</p>;
}

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { eagerViolations } from './entryChunkCheck';

const zip = '/w/ui/node_modules/@zip.js/zip.js/lib/core/zip-reader.js';
const codec = '/w/ui/src/packages/canvasPackage.ts';
const sharedPage = '/w/ui/src/shared/SharedCanvas.tsx';

function chunk(fileName: string, moduleIds: string[], imports: string[] = [], isEntry = false) {
  return { type: 'chunk', fileName, moduleIds, imports, isEntry, dynamicImports: [] };
}

describe('the entry chunk check', () => {
  it.each([
    ['zip code only in a chunk loaded on demand', [chunk('index.js', ['/w/ui/src/main.tsx'], ['react.js'], true), chunk('react.js', []), chunk('pkg.js', [codec, zip])], []],
    ['zip code in the entry', [chunk('index.js', ['/w/ui/src/main.tsx', zip], [], true)], ['the zip library in index.js']],
    [
      'the codec in a chunk the entry imports statically, two steps away',
      [chunk('index.js', [], ['a.js'], true), chunk('a.js', [], ['b.js']), chunk('b.js', [codec])],
      ['the canvas package codec in b.js'],
    ],
    ['the shared-canvas page in the entry', [chunk('index.js', ['/w/ui/src/main.tsx', sharedPage], [], true)], ['the shared-canvas page in index.js']],
  ])('%s', (_about, chunks, expected) => {
    const bundle = Object.fromEntries([...chunks, { type: 'asset', fileName: 'x.css' }].map((c) => [c.fileName, c]));
    expect(eagerViolations(bundle)).toEqual(expected);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseNativeFileDrop } from './nativeFileDrop';

describe('parseNativeFileDrop', () => {
  it('takes absolute paths and a finite point', () => {
    expect(parseNativeFileDrop({ paths: ['/home/u/a.png', '/home/u/图 1.mp4'], x: 12.5, y: 40 })).toEqual({
      paths: ['/home/u/a.png', '/home/u/图 1.mp4'],
      x: 12.5,
      y: 40,
    });
  });

  it.each([
    ['no payload', null],
    ['a text', 'a.png'],
    ['no paths', { paths: [], x: 1, y: 1 }],
    ['a relative path', { paths: ['/a.png', 'b.png'], x: 1, y: 1 }],
    ['a path that is no text', { paths: [3], x: 1, y: 1 }],
    ['paths that are no list', { paths: '/a.png', x: 1, y: 1 }],
    ['no point', { paths: ['/a.png'] }],
    ['a point off the number line', { paths: ['/a.png'], x: Number.NaN, y: 1 }],
  ])('refuses %s', (_name, payload) => {
    expect(parseNativeFileDrop(payload)).toBeUndefined();
  });
});

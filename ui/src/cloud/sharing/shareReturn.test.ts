// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { SHARE_RETURN_KEY, take_share_return } from './shareReturn';

const TOKEN = 'aZ09_-'.repeat(7) + 'x';

function storage(value: string | null) {
  const map = new Map<string, string>(value === null ? [] : [[SHARE_RETURN_KEY, value]]);
  return { map, getItem: (key: string) => map.get(key) ?? null, removeItem: (key: string) => void map.delete(key) };
}

describe('the share-return marker', () => {
  it.each([
    ['a shared canvas path', `/s/${TOKEN}`, `/s/${TOKEN}`],
    ['a trailing slash', `/s/${TOKEN}/`, null],
    ['a token of 42 characters', `/s/${TOKEN.slice(1)}`, null],
    ['another site', `//evil.example/s/${TOKEN}`, null],
    ['an absolute address', `https://evil.example/s/${TOKEN}`, null],
    ['a path with a query', `/s/${TOKEN}?x=1`, null],
    ['a token with a dot', `/s/${TOKEN.slice(1)}.`, null],
    ['no marker', null, null],
  ])('%s', (_name, stored, path) => {
    const store = storage(stored);
    expect(take_share_return(store)).toBe(path);
    expect(store.map.has(SHARE_RETURN_KEY)).toBe(false);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { IMAGE_CACHE_CAPACITY, ImageCache, imageCacheKey } from './imageCache.ts';

function filled(count: number, inUse: (i: number) => boolean = () => false): ImageCache<string> {
  const cache = new ImageCache<string>();
  for (let i = 0; i < count; i += 1) cache.store('local', `a${i}.png`, `pic${i}`, `src${i}`, inUse(i));
  return cache;
}

describe('ImageCache', () => {
  it('holds 200 entries and drops the least recent free ones', () => {
    const cache = filled(IMAGE_CACHE_CAPACITY + 5);
    expect(cache.size).toBe(200);
    expect(cache.has(imageCacheKey('local', 'a4.png'))).toBe(false);
    expect(cache.has(imageCacheKey('local', 'a5.png'))).toBe(true);
  });

  it('never evicts entries in use, and taking one makes it the most recent', () => {
    const cache = filled(IMAGE_CACHE_CAPACITY, (i) => i === 0);
    const taken = cache.take(imageCacheKey('local', 'a1.png'));
    expect(taken?.image).toBe('pic1');
    cache.release(imageCacheKey('local', 'a1.png'), 'pic1');
    cache.store('local', 'new1.png', 'n1', 's', false);
    cache.store('local', 'new2.png', 'n2', 's', false);
    expect(cache.has(imageCacheKey('local', 'a0.png'))).toBe(true); // in use
    expect(cache.has(imageCacheKey('local', 'a1.png'))).toBe(true); // taken recently
    expect(cache.has(imageCacheKey('local', 'a2.png'))).toBe(false);
    expect(cache.has(imageCacheKey('local', 'a3.png'))).toBe(false);
  });

  it('hands an entry to one view at a time and frees it only for the picture it holds', () => {
    const cache = new ImageCache<string>();
    cache.store('s', 'a.png', 'one', 'src');
    const key = imageCacheKey('s', 'a.png');
    expect(cache.take(key)).toBeUndefined(); // stored in use
    cache.release(key, 'other');
    expect(cache.take(key)).toBeUndefined();
    cache.release(key, 'one');
    expect(cache.take(key)?.image).toBe('one');
  });

  it('does not replace a picture in use with a different one', () => {
    const cache = new ImageCache<string>();
    const key = imageCacheKey('s', 'a.png');
    cache.store('s', 'a.png', 'one', 'src1');
    cache.store('s', 'a.png', 'two', 'src2');
    cache.release(key, 'one');
    expect(cache.take(key)?.src).toBe('src1');
  });

  it.each([
    ['another account', 'acc2', ['local', 'account:acc2']],
    ['nobody', null, ['local']],
  ])('drops the pictures of other accounts when %s signs in', (_name, account, kept) => {
    const cache = new ImageCache<string>();
    for (const scope of ['local', 'account:acc1', 'account:acc2', 'account:']) cache.store(scope, 'a.png', scope, 'src', false);
    cache.accountChanged(account);
    const left = ['local', 'account:acc1', 'account:acc2', 'account:'].filter((scope) => cache.has(imageCacheKey(scope, 'a.png')));
    expect(left).toEqual(kept);
  });

  it('keeps the free pictures within their byte budget, dropping the least recent, never one on show', () => {
    const megabytes = (name: string) => Number(name.split(':')[1]);
    const cache = new ImageCache<string>(200, 100, megabytes);
    cache.store('s', 'shown.jpg', 'shown:500', 'src'); // in use: over the budget alone, kept
    cache.store('s', 'a.jpg', 'a:40', 'src', false);
    cache.store('s', 'b.jpg', 'b:40', 'src', false);
    cache.store('s', 'c.jpg', 'c:40', 'src', false);
    const left = ['shown.jpg', 'a.jpg', 'b.jpg', 'c.jpg'].filter((id) => cache.has(imageCacheKey('s', id)));
    expect(left).toEqual(['shown.jpg', 'b.jpg', 'c.jpg']);
  });
});

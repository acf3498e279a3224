import { describe, expect, it } from 'vitest';
import { assetUrl, cloudAssetUrl } from './assetUrl';

describe('assetUrl', () => {
  const base = 'http://127.0.0.1:4567/00112233445566778899aabbccddeeff';

  it.each([
    ['/data/assets/a.png', '%2Fdata%2Fassets%2Fa.png'],
    ['/data/my assets/#1 ?x=%41.png', '%2Fdata%2Fmy%20assets%2F%231%20%3Fx%3D%2541.png'],
    ['/数据/图.webp', '%2F%E6%95%B0%E6%8D%AE%2F%E5%9B%BE.webp'],
  ])('encodes %s whole, so nothing in it reads as a query, fragment or escape', (path, encoded) => {
    expect(assetUrl(path, 'image', base)).toBe(`asset://localhost/${encoded}`);
    expect(assetUrl(path, 'media', base)).toBe(`${base}/${encoded}`);
  });

  it('falls back to the scheme when no media server is known', () => {
    expect(assetUrl('/a.mp4', 'media', null)).toBe('asset://localhost/%2Fa.mp4');
  });
});

describe('cloudAssetUrl', () => {
  const base = 'http://127.0.0.1:4567/00112233445566778899aabbccddeeff';
  const id = '0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e6f.png';

  it.each([
    [7, `7%2F${id}`],
    [0, `0%2F${id}`],
    [18446744073709551615n, `18446744073709551615%2F${id}`],
  ])('sends generation %s and the stored name as one component', (generation, component) => {
    expect(cloudAssetUrl(generation, id, 'image', base)).toBe(`cloudasset://localhost/${component}`);
    expect(cloudAssetUrl(generation, id, 'media', base)).toBe(`${base}/cloudasset/${component}`);
  });

  it('falls back to the scheme when no media server is known', () => {
    expect(cloudAssetUrl(3, id, 'media', null)).toBe(`cloudasset://localhost/3%2F${id}`);
  });
});

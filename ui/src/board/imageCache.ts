// Decoded pictures kept across canvas switches and re-renders, so a picture is
// decoded once. Entries in use by a mounted view are never evicted.

export const IMAGE_CACHE_CAPACITY = 200;

export interface CachedPicture<P> {
  readonly image: P;
  readonly src: string;
  inUse: boolean;
  readonly scope: string;
}

export function imageCacheKey(scope: string, assetId: string): string {
  return `${scope}|${assetId}`;
}

export class ImageCache<P = HTMLImageElement> {
  // Map keeps insertion order: the first entry is the least recent.
  private readonly entries = new Map<string, CachedPicture<P>>();

  constructor(private readonly capacity = IMAGE_CACHE_CAPACITY) {}

  get size(): number {
    return this.entries.size;
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }

  /** A free entry becomes in use and the most recent; an entry in use elsewhere is not handed out. */
  take(key: string): CachedPicture<P> | undefined {
    const entry = this.entries.get(key);
    if (entry === undefined || entry.inUse) return undefined;
    entry.inUse = true;
    this.touch(key, entry);
    return entry;
  }

  store(scope: string, assetId: string, image: P, src: string, inUse = true): void {
    const key = imageCacheKey(scope, assetId);
    const existing = this.entries.get(key);
    if (existing !== undefined && existing.inUse && existing.image !== image) return;
    this.touch(key, { image, src, inUse, scope });
    this.evict();
  }

  release(key: string, image: P): void {
    const entry = this.entries.get(key);
    if (entry !== undefined && entry.image === image) entry.inUse = false;
  }

  /** Pictures of other accounts go when the signed-in account changes (all of them when nobody is signed in). */
  accountChanged(accountId: string | null): void {
    const keep = accountId === null ? undefined : `:${accountId}`;
    for (const [key, entry] of this.entries) {
      if (!entry.scope.startsWith('account:')) continue;
      if (keep === undefined || !entry.scope.endsWith(keep)) this.entries.delete(key);
    }
  }

  private touch(key: string, entry: CachedPicture<P>): void {
    this.entries.delete(key);
    this.entries.set(key, entry);
  }

  private evict(): void {
    if (this.entries.size <= this.capacity) return;
    for (const [key, entry] of this.entries) {
      if (this.entries.size <= this.capacity) return;
      if (!entry.inUse) this.entries.delete(key);
    }
  }
}

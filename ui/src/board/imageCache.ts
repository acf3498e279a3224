// Decoded pictures kept across canvas switches and re-renders, so a picture is
// decoded once. Entries in use by a mounted view are never evicted.

export const IMAGE_CACHE_CAPACITY = 200;
/** What the free decoded pictures together may hold, besides those on show. */
export const IMAGE_CACHE_FREE_BYTES = 256 * 1024 * 1024;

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

  /** `weigh` gives a picture's decoded bytes; free entries go, least recent first, while they hold more than `freeBytes`. */
  constructor(
    private readonly capacity = IMAGE_CACHE_CAPACITY,
    private readonly freeBytes = Number.POSITIVE_INFINITY,
    private readonly weigh: (image: P) => number = () => 0,
  ) {}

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

  private weightOf(image: P): number {
    const bytes = this.weigh(image);
    return Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  }

  private freeWeight(): number {
    let bytes = 0;
    for (const entry of this.entries.values()) if (!entry.inUse) bytes += this.weightOf(entry.image);
    return bytes;
  }

  private evict(): void {
    let free = this.freeBytes === Number.POSITIVE_INFINITY ? 0 : this.freeWeight();
    if (this.entries.size <= this.capacity && free <= this.freeBytes) return;
    for (const [key, entry] of this.entries) {
      if (this.entries.size <= this.capacity && free <= this.freeBytes) return;
      if (entry.inUse) continue;
      if (this.freeBytes !== Number.POSITIVE_INFINITY) free -= this.weightOf(entry.image);
      this.entries.delete(key);
    }
  }
}

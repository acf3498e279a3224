// Fails the build when code that must load on demand ends up in what the page loads at
// start: the entry chunk and every chunk it imports statically. The zip library belongs to
// the canvas package module alone, fetched on the first package export or import; the
// shared-canvas page is fetched only by a share link.
import type { Plugin } from 'vite';

interface ChunkLike {
  readonly type: 'chunk';
  readonly isEntry: boolean;
  readonly fileName: string;
  readonly imports: readonly string[];
  readonly moduleIds: readonly string[];
}

export interface LazyRule {
  /** What the rule keeps out, for the message. */
  readonly what: string;
  readonly matches: (moduleId: string) => boolean;
}

export const LAZY_RULES: readonly LazyRule[] = [
  { what: 'the zip library', matches: (id) => /[\\/]node_modules[\\/]@zip\.js[\\/]/.test(id) },
  { what: 'the canvas package codec', matches: (id) => /[\\/]src[\\/]packages[\\/]canvasPackage\.ts$/.test(id) },
  // Only a share link opens this page; nobody else should pay for loading it.
  { what: 'the shared-canvas page', matches: (id) => /[\\/]src[\\/]shared[\\/]/.test(id) },
];

function isChunk(value: unknown): value is ChunkLike {
  return typeof value === 'object' && value !== null && (value as { type?: unknown }).type === 'chunk';
}

/** "rule in chunk" for every rule broken by the chunks the page loads at start. */
export function eagerViolations(bundle: Readonly<Record<string, unknown>>, rules: readonly LazyRule[] = LAZY_RULES): string[] {
  const chunks = new Map<string, ChunkLike>();
  for (const value of Object.values(bundle)) if (isChunk(value)) chunks.set(value.fileName, value);
  const eager = new Set<string>();
  const visit = (fileName: string) => {
    if (eager.has(fileName)) return;
    eager.add(fileName);
    for (const next of chunks.get(fileName)?.imports ?? []) visit(next);
  };
  for (const chunk of chunks.values()) if (chunk.isEntry) visit(chunk.fileName);
  const found: string[] = [];
  for (const fileName of eager) {
    const ids = chunks.get(fileName)?.moduleIds ?? [];
    for (const rule of rules) if (ids.some(rule.matches)) found.push(`${rule.what} in ${fileName}`);
  }
  return found;
}

export function entryChunkCheck(): Plugin {
  return {
    name: 'plumweft-entry-chunk-check',
    apply: 'build',
    generateBundle(_options, bundle) {
      const found = eagerViolations(bundle as Record<string, unknown>);
      if (found.length > 0) this.error(`code meant to load on demand is loaded at start: ${found.join('; ')}`);
    },
  };
}

// @vitest-environment node
// The same 10,000 seeded documents go through the web rules here and through
// the native rules in the workspace_check tool of the native build; where the
// two disagree, a documented difference must explain it, and every document
// the native side accepts must have the stored form this side computes.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { parseWorkspace } from './document.ts';
import { generateDocument, mulberry32, MUTATIONS, ROW_MESSAGES } from './testing/randomWorkspace.ts';
import type { GeneratedDocument } from './testing/randomWorkspace.ts';
import { storedForm } from './testing/workspaceCases.ts';

const DOCUMENTS = 10_000;
const SEED = 0x5eed_2026;

const root = fileURLToPath(new URL('../../../', import.meta.url));
const tool =
  process.env.PLUMWEFT_WORKSPACE_CHECK ??
  `${process.env.PLUMWEFT_BUILD_DIR ?? `${root}build/asan`}/src/storage/workspace_check`;
const haveTool = existsSync(tool);

interface NativeAnswer {
  verdict: string;
  stored?: string;
}

function runNative(texts: readonly string[]): NativeAnswer[] {
  const run = spawnSync(tool, [], { input: `${texts.join('\n')}\n`, maxBuffer: 1 << 30, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`workspace_check failed: ${run.stderr}`);
  return run.stdout.trimEnd().split('\n').map((line) => JSON.parse(line) as NativeAnswer);
}

function webAccepts(text: string): boolean {
  return parseWorkspace(JSON.parse(text)) !== null;
}

// What the native store writes for an accepted document: version 1 raised,
// lone surrogates mended, keys in byte order.
function expectedStored(text: string): string {
  const value = JSON.parse(text) as Record<string, unknown>;
  if (value.schemaVersion === 1) value.schemaVersion = 2;
  return storedForm(value).replace(/\\ud[89ab][0-9a-f]{2}\\ud[c-f][0-9a-f]{2}|\\ud[89a-f][0-9a-f]{2}/g, (escape) =>
    escape.length === 6 ? '\ufffd' : escape,
  );
}

function explains(doc: GeneratedDocument, nativeVerdict: string, webOk: boolean): boolean {
  if (webOk) return doc.mutations.some((m) => m.row !== null && m.row !== 'linkMetadata' && ROW_MESSAGES[m.row].test(nativeVerdict));
  return doc.mutations.some((m) => m.row === 'linkMetadata');
}

describe('native and web rules on the same documents', () => {
  it.skipIf(!haveTool && !process.env.CI)(
    `disagree only where a documented difference says so (${DOCUMENTS} documents)`,
    () => {
      expect(haveTool, `build the native tool first: ${tool}`).toBe(true);
      const rng = mulberry32(SEED);
      const docs = Array.from({ length: DOCUMENTS }, () => generateDocument(rng));
      const answers = runNative(docs.map((d) => d.text));
      expect(answers).toHaveLength(DOCUMENTS);

      const unexplained: string[] = [];
      const wrongStored: string[] = [];
      const outcomes = new Set<string>();
      docs.forEach((doc, i) => {
        const answer = answers[i] as NativeAnswer;
        const nativeOk = answer.verdict === 'ok';
        const webOk = webAccepts(doc.text);
        outcomes.add(`${nativeOk}/${webOk}`);
        const names = doc.mutations.map((m) => m.name).join(', ') || 'none';
        if (nativeOk !== webOk && !explains(doc, answer.verdict, webOk)) {
          unexplained.push(`#${i} [${names}] native: ${answer.verdict}, web: ${webOk}`);
        }
        if (doc.mutations.length === 0 && !(nativeOk && webOk)) {
          unexplained.push(`#${i} valid document refused: native ${answer.verdict}, web ${webOk}`);
        }
        if (nativeOk && answer.stored !== expectedStored(doc.text)) wrongStored.push(`#${i} [${names}]`);
      });
      expect(unexplained.slice(0, 10)).toEqual([]);
      expect(wrongStored.slice(0, 10)).toEqual([]);
      // The generator must reach every outcome and every mutation, or the
      // comparison above proves little.
      expect([...outcomes].sort()).toEqual(['false/false', 'false/true', 'true/false', 'true/true']);
      const applied = new Set(docs.flatMap((d) => d.mutations.map((m) => m.name)));
      expect(MUTATIONS.filter((m) => !applied.has(m.name)).map((m) => m.name)).toEqual([]);
    },
    120_000,
  );
});

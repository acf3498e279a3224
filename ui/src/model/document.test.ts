// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  canvasFormatVersion,
  isValidItem,
  isValidProject,
  isValidWorkspace,
  normalizeForSave,
  parseWorkspace,
} from './document.ts';
import { clampItem } from './clamp.ts';
import { buildCase, loadWorkspaceTable, readTestdata, storedForm } from './testing/workspaceCases.ts';
import type { BuiltCase } from './testing/workspaceCases.ts';
import type { CanvasItem, Project, Workspace } from './types.ts';

const table = loadWorkspaceTable();

function webVerdict(c: BuiltCase): boolean {
  if (c.storedText === undefined) return isValidWorkspace(c.document);
  let value: unknown;
  try {
    value = JSON.parse(c.storedText);
  } catch {
    return false;
  }
  return parseWorkspace(value) !== null;
}

describe('the shared table of workspace cases', () => {
  it('gives the web verdict of every case', () => {
    const wrong = table.cases
      .map((row) => buildCase(table.base, row))
      .filter((c) => webVerdict(c) !== c.web)
      .map((c) => `${c.name}: expected ${c.web}`);
    expect(wrong).toEqual([]);
  });

  it('keeps a document the web accepts acceptable after normalizing it', () => {
    for (const row of table.cases) {
      if (row.via === 'text' || !row.web) continue;
      const c = buildCase(table.base, row);
      expect(isValidWorkspace(normalizeForSave(c.document as unknown as Workspace)), c.name).toBe(true);
    }
  });

  it('writes numbers in the stored form the native side writes', () => {
    const { numbers } = readTestdata('workspace/numbers.json') as { numbers: [string, string][] };
    for (const [text, stored] of numbers) expect(storedForm(JSON.parse(text)), text).toBe(stored);
  });
});

function baseWorkspace(): Workspace {
  return structuredClone(table.base) as unknown as Workspace;
}

function item(fields: Partial<CanvasItem>): CanvasItem {
  return { id: 'i', type: 'text', title: '', createdAt: '', x: 0, y: 0, width: 1, height: 1, ...fields };
}

function project(items: CanvasItem[], id = 'p'): Project {
  return { id, name: 'n', createdAt: '', updatedAt: '', viewport: { x: 0, y: 0, zoom: 1 }, items };
}

function workspaceOf(projects: Project[], schemaVersion: Workspace['schemaVersion'] = 2): Workspace {
  return { schemaVersion, activeProjectId: projects[0]?.id ?? '', projects };
}

describe('normalizeForSave', () => {
  it('returns the very same workspace when nothing changes', () => {
    const workspace = baseWorkspace();
    expect(normalizeForSave(workspace)).toBe(workspace);
  });

  it('sets schemaVersion to exactly what the canvases need', () => {
    const cases: [CanvasItem[], Workspace['schemaVersion'], Workspace['schemaVersion']][] = [
      [[item({})], 4, 2],
      [[item({ type: 'audio', assetId: 'a.mp3' })], 4, 3],
      [[item({ type: 'audio', assetId: 'a.mp3' })], 2, 3],
      [[item({ type: 'shape', shape: 'path', points: [0, 0] })], 2, 4],
    ];
    for (const [items, marked, expected] of cases) {
      const workspace = workspaceOf([project(items)], marked);
      const saved = normalizeForSave(workspace);
      expect(saved.schemaVersion).toBe(expected);
      expect(saved).not.toBe(workspace);
      expect(saved.projects).toBe(workspace.projects); // no canvas changed
      expect(workspace.schemaVersion).toBe(marked); // the input is left alone
    }
  });

  it('replaces only the canvas and the item that a clamp changed', () => {
    const long = item({ id: 'long', title: 'x'.repeat(2001) });
    const keep = item({ id: 'keep' });
    const untouched = project([item({ id: 'other' })], 'q');
    const workspace = workspaceOf([project([keep, long]), untouched]);
    const saved = normalizeForSave(workspace);
    expect(saved).not.toBe(workspace);
    expect(saved.projects[1]).toBe(untouched);
    expect(saved.projects[0]?.items[0]).toBe(keep);
    expect(saved.projects[0]?.items[1]?.title).toHaveLength(2000);
    expect(long.title).toHaveLength(2001);
  });

  it('follows a run of changes to a canvas as a normalization from scratch does', () => {
    // Each change is made on the stored form of the one before, as the controller makes them.
    const path = item({ id: 'path', type: 'shape', shape: 'path', points: [0, 0] });
    const audio = item({ id: 'audio', type: 'audio', assetId: 'a.mp3' });
    const long = item({ id: 'long', title: 'x'.repeat(2001) });
    const changes: [string, (items: CanvasItem[]) => CanvasItem[], Workspace['schemaVersion']][] = [
      ['a pen path added', (items) => [...items, path], 4],
      ['an item moved', (items) => items.map((each) => (each.id === 'b' ? { ...each, x: 5 } : each)), 4],
      ['the path removed', (items) => items.filter((each) => each.id !== 'path'), 2],
      ['audio put first, every place shifted', (items) => [audio, ...items], 3],
      ['the audio replaced by a title too long', (items) => items.map((each) => (each.id === 'audio' ? long : each)), 2],
      ['the path added at the end again', (items) => [...items, path], 4],
      ['the list cut to its first item', (items) => items.slice(0, 1), 2],
      ['a path in place of the first', (items) => [path, ...items.slice(1)], 4],
    ];
    const fromScratch = (workspace: Workspace): Workspace => {
      const projects = workspace.projects.map((each) => ({ ...each, items: each.items.map(clampItem) }));
      return { ...workspace, projects, schemaVersion: canvasFormatVersion(projects) };
    };
    let stored = normalizeForSave(workspaceOf([project([item({ id: 'a' }), item({ id: 'b' })]), project([path], 'q')]));
    for (const [name, change, version] of changes) {
      const [first, other] = stored.projects as [Project, Project];
      const next = { ...stored, projects: [{ ...first, items: change(first.items) }, other] };
      stored = normalizeForSave(next);
      expect(stored, name).toEqual(fromScratch(next));
      // The other canvas's path counts for the document, not for this canvas.
      expect(normalizeForSave({ ...stored, projects: [stored.projects[0] as Project] }).schemaVersion, name).toBe(version);
    }
    // Another document reusing the canvas's id starts from its own items.
    const reused = workspaceOf([project([audio, item({ id: 'c', title: 'y'.repeat(2001) })])]);
    expect(normalizeForSave(reused)).toEqual(fromScratch(reused));
  });
});

describe('parseWorkspace', () => {
  it('returns the same object for a valid document and null otherwise', () => {
    const workspace = baseWorkspace();
    expect(parseWorkspace(workspace)).toBe(workspace);
    for (const value of [null, 3, 'text', [], [workspace], { ...workspace, projects: [] }]) {
      expect(parseWorkspace(value)).toBeNull();
    }
  });

  it('reads version 1 as 2 in a copy', () => {
    const workspace = { ...workspaceOf([project([item({})])]), schemaVersion: 1 };
    const parsed = parseWorkspace(workspace);
    expect(parsed?.schemaVersion).toBe(2);
    expect(parsed).not.toBe(workspace);
    expect(workspace.schemaVersion).toBe(1);
    expect(isValidWorkspace(workspace)).toBe(false);
  });
});

describe('canvasFormatVersion', () => {
  it('looks at every item of every canvas and tolerates odd values', () => {
    const odd = [5, null, { items: 'x' }, { items: [1, null, { type: 'audio' }] }] as unknown as Project[];
    expect(canvasFormatVersion(odd)).toBe(3);
    expect(canvasFormatVersion([])).toBe(2);
    const late = [project([item({ type: 'audio', assetId: 'a.mp3' })]), project([item({ type: 'shape', shape: 'path' })])];
    expect(canvasFormatVersion(late)).toBe(4);
    expect(canvasFormatVersion([project([item({ shape: 'path' })])])).toBe(2);
  });
});

describe('isValidItem and isValidProject', () => {
  // What the web rules count in UTF-16 units and the native rules in bytes.
  it('counts groupId and link metadata in UTF-16 units', () => {
    expect(isValidItem(item({ groupId: '😀'.repeat(64) }))).toBe(true);
    expect(isValidItem(item({ groupId: `${'😀'.repeat(64)}a` }))).toBe(false);
    expect(isValidItem(item({ linkTitle: '中'.repeat(8192) }))).toBe(true);
    expect(isValidItem(item({ linkTitle: 'a'.repeat(8193) }))).toBe(false);
  });

  it('checks a canvas on its own', () => {
    expect(isValidProject(project([item({})]))).toBe(true);
    expect(isValidProject(project([item({}), item({})]))).toBe(false);
    expect(isValidProject({ ...project([]), viewport: { x: 0, y: 0, zoom: Number.POSITIVE_INFINITY } })).toBe(false);
    expect(isValidProject({ ...project([]), viewport: [0, 0, 1] })).toBe(false);
  });
});

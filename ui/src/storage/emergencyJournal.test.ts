import { describe, expect, it } from 'vitest';
import { normalizeForSave } from '../model/document';
import { box } from '../model/testing/canvasFixtures';
import { generateDocument, mulberry32 } from '../model/testing/randomWorkspace';
import type { Workspace } from '../model/types';
import {
  emergencyJournalKey,
  emergencyJournalText,
  JOURNAL_SPLIT_ABOVE_CHARS,
  readEmergencyJournal,
  removeEmergencyJournal,
  startEmergencyJournalWrite,
  writeEmergencyJournal,
} from './emergencyJournal';
import { doc, largeProject, moveItem, project, quotaStore, type QuotaStore } from './workspaceController.fixtures';

const reference = (document: Workspace) => JSON.stringify(normalizeForSave(document));

describe('emergencyJournalKey', () => {
  it.each([
    ['local', 'brolt-emergency-v1'],
    ['account:production:account_1', 'brolt-emergency-v1:account:production:account_1'],
    ['account:production:', 'brolt-emergency-v1:account:production:'],
  ])('%s → %s', (scope, key) => expect(emergencyJournalKey(scope)).toBe(key));
});

describe('emergencyJournalText', () => {
  it('is JSON.stringify of the saved form for generated documents, also after edits reuse cached texts', () => {
    const rng = mulberry32(0x5eed);
    let compared = 0;
    for (let n = 0; n < 300; n++) {
      const parsed = JSON.parse(generateDocument(rng).text) as Workspace;
      let expected: string;
      try {
        expected = reference(parsed);
      } catch {
        continue; // a mutation broke the shape normalizeForSave walks
      }
      expect(emergencyJournalText(parsed)).toBe(expected);
      compared += 1;
      if (!Array.isArray(parsed.projects) || !Array.isArray(parsed.projects[0]?.items)) continue;
      // One item replaced, one canvas panned: the rest of the text comes from the caches.
      const [first, ...others] = parsed.projects as Workspace['projects'];
      const edited: Workspace = {
        ...parsed,
        projects: [
          { ...first!, viewport: { x: 1, y: 2, zoom: 3 }, items: [...first!.items, box('new', 1, 1)] },
          ...others,
        ],
      };
      expect(emergencyJournalText(edited)).toBe(reference(edited));
      expect(emergencyJournalText(parsed)).toBe(expected);
    }
    expect(compared).toBeGreaterThan(100);
  });

  it('writes what JSON.stringify writes for odd members, clamps and version changes', () => {
    const long = box('long', 0, 0, 10, 10, { title: '标'.repeat(1000) });
    const odd = {
      ...doc(project('p1', [box('a', 0, 0), long]), project('p2')),
      schemaVersion: 4,
      10: 'numeric key first',
      nothing: undefined,
      when: new Date(0),
      text: '\u2028 "quoted" \\ \u0000 😀',
    } as unknown as Workspace;
    const projects = odd.projects as unknown as Record<string, unknown>[];
    projects[1] = { ...projects[1], skipped: undefined, fn: () => 1, 2: 'two' };
    const text = emergencyJournalText(odd);
    expect(text).toBe(reference(odd));
    expect(JSON.parse(text).schemaVersion).toBe(2);
  });
});

describe('the store calls', () => {
  it('reads back what it wrote, tells an unusable entry from none, and reports refused calls', () => {
    const store = quotaStore();
    const document = doc();
    expect(writeEmergencyJournal(store, 'local', document)).toBe(true);
    expect(readEmergencyJournal(store, 'local')).toEqual({ kind: 'document', document });
    expect(readEmergencyJournal(store, 'account:production:x')).toEqual({ kind: 'none' });
    store.entries.set('brolt-emergency-v1', '{"schemaVersion": 2}');
    expect(readEmergencyJournal(store, 'local')).toEqual({ kind: 'invalid' });
    store.entries.set('brolt-emergency-v1', '{');
    expect(readEmergencyJournal(store, 'local')).toEqual({ kind: 'invalid' });

    store.limit = 10;
    expect(writeEmergencyJournal(store, 'local', document)).toBe(false);
    expect(store.entries.get('brolt-emergency-v1')).toBe('{');
    store.refused = true;
    expect(readEmergencyJournal(store, 'local')).toEqual({ kind: 'none' });
    expect(removeEmergencyJournal(store, 'local')).toBe(false);
    store.refused = false;
    expect(removeEmergencyJournal(store, 'local')).toBe(true);
    expect(store.entries.size).toBe(0);
  });
});

describe('a journal too long for one entry', () => {
  const KEY = 'brolt-emergency-v1';
  const partKeys = (store: QuotaStore) => [...store.entries.keys()].filter((key) => key.startsWith(`${KEY}#`));
  const listed = (store: QuotaStore, key = KEY): string[] =>
    (JSON.parse(store.entries.get(key) ?? '{}') as { plumweftJournalParts?: string[] }).plumweftJournalParts ?? [];
  const joined = (store: QuotaStore, key = KEY) => listed(store, key).map((part) => store.entries.get(part)).join('');
  const large = () => doc(largeProject('big'), project('small', [box('s', 0, 0)]));

  it('is kept in parts that make the document text, and an edit writes only the parts it changed', () => {
    const store = quotaStore();
    const first = large();
    expect(reference(first).length).toBeGreaterThan(JOURNAL_SPLIT_ABOVE_CHARS);
    expect(writeEmergencyJournal(store, 'local', first)).toBe(true);
    expect(listed(store).length).toBeGreaterThan(5);
    expect(joined(store)).toBe(reference(first));
    expect(readEmergencyJournal(store, 'local')).toEqual({ kind: 'document', document: first });

    // A drag step in the big canvas, then an edit of the other canvas after the texts were kept.
    const steps = [moveItem('big', 'big-1500', 7, 7), moveItem('small', 's', 3, 3)];
    let document = first;
    for (const step of steps) {
      document = step(document);
      store.writes.length = 0;
      expect(writeEmergencyJournal(store, 'local', document)).toBe(true);
      expect(store.writes.filter((key) => key !== KEY)).toHaveLength(1);
      expect(store.writes.at(-1)).toBe(KEY);
      expect(joined(store)).toBe(reference(document));
      expect(readEmergencyJournal(store, 'local')).toEqual({ kind: 'document', document });
      expect(partKeys(store).sort()).toEqual([...listed(store)].sort());
    }

    // Back under the size: one entry again, its parts gone.
    const small = doc(project('small', [box('s', 0, 0)]));
    expect(writeEmergencyJournal(store, 'local', small)).toBe(true);
    expect(store.entries.get(KEY)).toBe(reference(small));
    expect(partKeys(store)).toEqual([]);
  });

  it('leaves the entry it started from whole when the new parts do not fit', () => {
    const store = quotaStore();
    const first = large();
    writeEmergencyJournal(store, 'local', first);
    const before = new Map(store.entries);
    // One item more at the front moves every later item into another run: every part changes.
    const shifted: Workspace = {
      ...first,
      projects: first.projects.map((p) => (p.id === 'big' ? { ...p, items: [box('front', 0, 0), ...p.items] } : p)),
    };
    store.limit = reference(first).length * 1.5;
    expect(writeEmergencyJournal(store, 'local', shifted)).toBe(false);
    expect(store.entries).toEqual(before);
    expect(readEmergencyJournal(store, 'local')).toEqual({ kind: 'document', document: first });
  });

  it('is written in steps to the same parts, the entry last, or left as it was when given up', () => {
    const store = quotaStore();
    const first = large();
    writeEmergencyJournal(store, 'local', first);
    const before = new Map(store.entries);
    // A drop of a whole selection: every item of the big canvas is a new object.
    const moved: Workspace = {
      ...first,
      projects: first.projects.map((p) => (p.id === 'big' ? { ...p, items: p.items.map((item) => ({ ...item, x: item.x + 5 })) } : p)),
    };

    const givenUp = startEmergencyJournalWrite(store, 'local', moved);
    for (let n = 0; n < listed(store).length + 3; n++) expect(givenUp.step(() => false)).toBeUndefined();
    expect(store.writes.some((key) => key.startsWith(`${KEY}#`))).toBe(true);
    givenUp.cancel();
    expect(store.entries).toEqual(before);
    expect(givenUp.step(() => true)).toBe(false);

    store.writes.length = 0;
    const write = startEmergencyJournalWrite(store, 'local', moved);
    let steps = 0;
    let outcome: boolean | undefined;
    while ((outcome = write.step(() => false)) === undefined) {
      steps += 1;
      expect(readEmergencyJournal(store, 'local')).toEqual({ kind: 'document', document: first });
    }
    expect(outcome).toBe(true);
    // The given-up write built the runs already: what is left is a step per part stored.
    expect(steps).toBe(store.writes.filter((key) => key !== KEY).length);
    expect(steps).toBeGreaterThan(5);
    expect(store.writes.at(-1)).toBe(KEY);
    expect(joined(store)).toBe(reference(moved));
    expect(partKeys(store).sort()).toEqual([...listed(store)].sort());
  });

  it('writes every part again after another page changed the entry, and a removal takes all parts', () => {
    const store = quotaStore();
    const cloud = 'account:production:account_1';
    writeEmergencyJournal(store, cloud, large());
    const cloudEntries = new Map(store.entries);
    const first = large();
    writeEmergencyJournal(store, 'local', first);
    const ours = listed(store);
    // Another tab wrote its own copy; a part of a write that never finished is left over.
    store.entries.set(KEY, reference(doc(project('other'))));
    store.entries.set(`${KEY}#stray.1`, '{"id":');
    const next = moveItem('big', 'big-0', 1, 1)(first);
    store.writes.length = 0;
    expect(writeEmergencyJournal(store, 'local', next)).toBe(true);
    expect(store.writes.length).toBe(ours.length + 1);
    expect(readEmergencyJournal(store, 'local')).toEqual({ kind: 'document', document: next });

    expect(removeEmergencyJournal(store, 'local')).toBe(true);
    expect(store.entries).toEqual(cloudEntries);
    expect(readEmergencyJournal(store, cloud)).toEqual({ kind: 'document', document: large() });
  });

  it.each([
    ['a listed part is missing', (store: QuotaStore) => store.entries.delete(listed(store)[2] ?? '')],
    ['a listed key is not one of its parts', (store: QuotaStore) =>
      store.entries.set(KEY, JSON.stringify({ plumweftJournalParts: ['brolt-preferences-v1'] }))],
  ])('is unusable when %s', (_name, spoil) => {
    const store = quotaStore();
    store.entries.set('brolt-preferences-v1', reference(doc()));
    writeEmergencyJournal(store, 'local', large());
    spoil(store);
    expect(readEmergencyJournal(store, 'local')).toEqual({ kind: 'invalid' });
  });
});

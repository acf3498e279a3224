import { describe, expect, it } from 'vitest';
import { normalizeForSave } from '../model/document';
import { box } from '../model/testing/canvasFixtures';
import { generateDocument, mulberry32 } from '../model/testing/randomWorkspace';
import type { Workspace } from '../model/types';
import {
  emergencyJournalKey,
  emergencyJournalText,
  readEmergencyJournal,
  removeEmergencyJournal,
  writeEmergencyJournal,
} from './emergencyJournal';
import { doc, project, quotaStore } from './workspaceController.fixtures';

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

import { describe, expect, it } from 'vitest';
import { box } from '../model/testing/canvasFixtures';
import type { CanvasItem } from '../model/types';
import { writeEmergencyJournal } from './emergencyJournal';
import { mediaKeepList } from './mediaUsage';
import { doc, project, quotaStore } from './workspaceController.fixtures';

const picture = (id: string, assetId: string): CanvasItem =>
  box(id, 0, 0, 10, 10, { type: 'image', assetId, title: `${assetId} in the title` });

describe('mediaKeepList', () => {
  it('joins the open workspace, the local emergency copy and the history, each id once', () => {
    const journal = quotaStore();
    expect(writeEmergencyJournal(journal, 'local', doc(project('p1', [picture('i1', 'journal.png'), picture('i2', 'both.png')])))).toBe(true);
    expect(writeEmergencyJournal(journal, 'account:production:a', doc(project('p9', [picture('i9', 'account.png')])))).toBe(true);
    const open = doc(project('p1', [picture('i2', 'both.png')]), project('p2', [picture('i3', 'second.webp'), box('b', 0, 0)]));
    expect(mediaKeepList({ workspace: open, journal, history: ['undo.gif'] })).toEqual([
      'both.png',
      'journal.png',
      'second.webp',
      'undo.gif',
    ]);
  });

  it('goes on without a workspace, a journal or a readable copy', () => {
    const broken = quotaStore();
    broken.setItem('brolt-emergency-v1', '{not json');
    for (const journal of [null, broken, quotaStore()]) {
      expect(mediaKeepList({ workspace: null, journal, history: new Set(['a.png']) })).toEqual(['a.png']);
    }
  });
});

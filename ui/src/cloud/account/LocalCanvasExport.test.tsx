import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../../frame/i18n/language';
import { createProject, createTextNote } from '../../model/canvasFactory';
import type { Project, Workspace } from '../../model/types';
import { buildWelcomeCanvas, WELCOME_NAMES } from '../../model/welcome';
import { emergencyJournalKey, type JournalStore } from '../../storage/emergencyJournal';
import LocalCanvasExport from './LocalCanvasExport';

function canvas(id: string, name: string, items = 0): Project {
  return { ...createProject(name), id, items: Array.from({ length: items }, () => createTextNote('x')) };
}

function workspace(...projects: Project[]): Workspace {
  return { schemaVersion: 2, activeProjectId: projects[0]?.id ?? null, projects } as Workspace;
}

function journal(text?: string): JournalStore {
  const values = new Map<string, string>();
  if (text !== undefined) values.set(emergencyJournalKey('local'), text);
  return { getItem: (key) => values.get(key) ?? null, setItem: (key, value) => void values.set(key, value), removeItem: (key) => void values.delete(key) };
}

async function shown(props: Parameters<typeof LocalCanvasExport>[0]) {
  render(<LocalCanvasExport {...props} />);
  await act(async () => {
    for (let i = 0; i < 4; i += 1) await Promise.resolve();
  });
}

beforeEach(() => set_ui_language('zh-CN'));
afterEach(cleanup);

describe('LocalCanvasExport', () => {
  const stored = workspace(canvas('empty', '我的第一个画布'), canvas('named', 'Moodboard'), canvas('full', 'My first canvas', 3));

  const offers: ReadonlyArray<{ name: string; load: () => Promise<Workspace | null>; copy?: string; offered: string[] }> = [
    { name: 'canvases with items or a name of their own', load: async () => stored, offered: ['Moodboard', 'My first canvas'] },
    { name: 'only an empty default canvas: nothing', load: async () => workspace(canvas('empty', 'My first canvas')), offered: [] },
    {
      name: 'an untouched welcome canvas is left out, a touched one is offered',
      load: async () =>
        workspace(
          { ...canvas('welcome', WELCOME_NAMES.en), items: buildWelcomeCanvas('en', { desktop: true }).items },
          { ...canvas('touched', WELCOME_NAMES['zh-CN']), items: buildWelcomeCanvas('zh-CN', { desktop: true }).items.slice(1) },
        ),
      offered: [WELCOME_NAMES['zh-CN']],
    },
    { name: 'a failed load: nothing', load: async () => Promise.reject(new Error('disk')), offered: [] },
    {
      name: 'the emergency copy wins over the stored workspace',
      load: async () => stored,
      copy: JSON.stringify(workspace(canvas('newer', 'Newer work', 1))),
      offered: ['Newer work'],
    },
    { name: 'a broken emergency copy is ignored', load: async () => stored, copy: '{"projects": [', offered: ['Moodboard', 'My first canvas'] },
  ];

  it.each(offers)('$name', async ({ load, copy, offered }) => {
    await shown({ load, journal: journal(copy), exportCanvas: async () => true });
    const button = screen.queryByRole('button', { name: /导出本机画布/ });
    if (offered.length === 0) {
      expect(button).toBeNull();
      return;
    }
    expect(button?.textContent).toContain(`导出本机画布（${offered.length}）`);
    fireEvent.click(button!);
    const dialog = screen.getByRole('dialog', { name: '导出本机画布' });
    for (const title of offered) expect(dialog.textContent).toContain(title);
  });

  it('exports the chosen canvas, shows a failure on its row, and closes with 完成', async () => {
    const exportCanvas = vi.fn(async (project: Project) => {
      if (project.id === 'full') throw new Error('Command export_package not found');
      return true;
    });
    await shown({ load: async () => stored, journal: journal(), exportCanvas });
    fireEvent.click(screen.getByRole('button', { name: /导出本机画布/ }));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '导出「Moodboard」' }));
    });
    expect(exportCanvas).toHaveBeenCalledWith(expect.objectContaining({ id: 'named', items: [] }));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '导出「My first canvas」' }));
    });
    expect(exportCanvas.mock.calls.map(([project]) => project.id)).toEqual(['named', 'full']);
    const dialog = screen.getByRole('dialog').textContent ?? '';
    expect(dialog).toContain('已导出');
    expect(dialog.match(/已导出/g)?.length).toBe(1);
    // The failure goes through the interface's error sentences, not as the raw command text.
    expect(dialog).toContain('操作未完成，请重试。');
    fireEvent.click(screen.getByRole('button', { name: '完成' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

// The sign-in page's offer to save this device's local canvases as packages before (or
// instead of) signing in: only canvases someone worked on (not an empty first canvas nor an
// untouched welcome canvas), read from the local workspace or, when a newer one was left, its
// emergency copy.

import { useEffect, useMemo, useState } from 'react';
import { exportCanvasPackage } from '../../editor/canvases/canvasPackages';
import { user_error_message } from '../../frame/i18n/errors';
import { use_ui_language } from '../../frame/i18n/language';
import { translate } from '../../frame/i18n/translate';
import { Modal } from '../../frame/Modal';
import { isEmptyDefaultProject } from '../../model/canvasFactory';
import type { Project, Workspace } from '../../model/types';
import { isPristineWelcome } from '../../model/welcome';
import { readEmergencyJournal, type JournalStore } from '../../storage/emergencyJournal';
import { LegacyCanvasList, type LegacyCanvasRow } from '../../storage/LegacyCanvasList';
import { loadWorkspaceData } from '../../storage/storageFacade';

export interface LocalCanvasExportProps {
  // The local workspace as stored; the storage facade's load by default.
  readonly load?: () => Promise<Workspace | null>;
  readonly journal?: JournalStore | null;
  // True when written, false when the user cancelled.
  readonly exportCanvas?: (project: Project) => Promise<boolean>;
}

function browser_journal(): JournalStore | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

async function local_canvases(load: () => Promise<Workspace | null>, journal: JournalStore | null): Promise<Project[]> {
  let stored: Workspace | null = null;
  try {
    stored = await load();
  } catch {
    stored = null;
  }
  const copy = journal === null ? null : readEmergencyJournal(journal, 'local');
  const workspace = copy?.kind === 'document' ? copy.document : stored;
  return (workspace?.projects ?? []).filter((project) => !isEmptyDefaultProject(project) && !isPristineWelcome(project));
}

const export_on_desktop = (project: Project) => exportCanvasPackage(project, { desktop: true, flush: async () => undefined });

export default function LocalCanvasExport({
  load = async () => (await loadWorkspaceData()).workspace,
  journal = browser_journal(),
  exportCanvas = export_on_desktop,
}: LocalCanvasExportProps) {
  use_ui_language();
  const [canvases, setCanvases] = useState<Project[]>([]);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    let live = true;
    void local_canvases(load, journal).then((found) => live && setCanvases(found));
    return () => {
      live = false;
    };
    // Read once, when the sign-in page shows the offer.
  }, []);
  const rows = useMemo<LegacyCanvasRow[]>(
    () => canvases.map((project) => ({ id: project.id, title: project.name, itemCount: project.items.length, updatedAt: project.updatedAt, hasCloudCopy: false })),
    [canvases],
  );
  if (canvases.length === 0) return null;
  const exportRow = (row: LegacyCanvasRow) => exportCanvas(canvases.find((project) => project.id === row.id)!);
  return (
    <>
      <button type="button" className="secondary-button local-canvas-export" onClick={() => setOpen(true)}>
        <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.6">
          <path d="M8 2v8M4.5 6.5 8 10l3.5-3.5M3 13h10" />
        </svg>{' '}
        {translate('导出本机画布（{count}）', { count: canvases.length })}
      </button>
      {open && (
        <Modal title={translate('导出本机画布')} wide onClose={() => setOpen(false)}>
          <LegacyCanvasList rows={rows} busy={false} onExport={exportRow} reason={(error) => user_error_message(error).message} />
          <div className="modal-footer">
            <button type="button" className="primary-button" onClick={() => setOpen(false)}>
              {translate('完成')}
            </button>
          </div>
        </Modal>
      )}
    </>
  );
}

// The board's drops on a page of their own, collected the way the editor shell collects
// them: the real board hands files and the drop reader's entries to the editor's media
// commands, which import through the intake operations into the browser store. Tests
// build drop events in the page and read through globalThis.__plumweftIntake what the
// canvas received and what the store holds.

import { useEffect, useRef, useState } from 'react';
import { Board, type BoardTool } from '../src/board/Board';
import { IS_DESKTOP } from '../src/frame/bridge/transport';
import { createHarness, project as emptyProject } from '../src/editor/commandHarness.fixtures';
import { editorOperations } from '../src/editor/operations';
import { installIntakeOperations } from '../src/intake/installIntake';
import type { LinkPreview } from '../src/intake/linkPreview';
import type { CanvasItem } from '../src/model/types';
import { export_one_original } from '../src/storage/originalsExport';
import { assetUrl, install_web_storage, readAssetFile } from '../src/storage/storageFacade';

declare global {
  var __plumweftIntake:
    | {
        /** Resolves once every drop made so far has been collected. */
        settled(): Promise<void>;
        items(): CanvasItem[];
        messages(): string[];
        /** The bytes the browser store holds for a media file. */
        storedBytes(assetId: string): Promise<number[]>;
        importRemoteImage(url: string): Promise<{ ok: true; id: string; name: string } | { ok: false; error: string }>;
        /** The shell's paste from the system clipboard. */
        paste(): Promise<void>;
        /** Selects these items and runs the shell's copy. */
        copy(ids: string[]): Promise<void>;
        /** Puts these items on the canvas as they are. */
        addItems(items: CanvasItem[]): void;
        fetchLinkPreview(url: string): Promise<{ ok: true; preview: LinkPreview } | { ok: false; error: string }>;
        /** Starts the page previews of waiting links, as the shell does after each change. */
        schedulePreviews(): void;
        /** Saves the original of one item as the shell's "export original" does. */
        exportOriginal(itemId: string): Promise<boolean>;
      }
    | undefined;
}

if (!IS_DESKTOP) install_web_storage();
installIntakeOperations();

export function IntakePage() {
  const [harness] = useState(() => createHarness({ projects: [emptyProject('intake')], operations: editorOperations, isDesktop: IS_DESKTOP }));
  const [tool, setTool] = useState<BoardTool>('select');
  const [version, setVersion] = useState(0);
  const pending = useRef<Promise<unknown>>(Promise.resolve());
  // Every drop's work, so that a test can wait for all of it; the board then shows the result.
  const track = (work: Promise<unknown>) => {
    pending.current = Promise.allSettled([pending.current, work]).then(() => setVersion((n) => n + 1));
  };
  useEffect(() => {
    globalThis.__plumweftIntake = {
      settled: async () => {
        await pending.current;
        await harness.commands.waitForDrops();
      },
      items: () => harness.items(),
      messages: () => harness.state.messages.map((message) => message.message),
      storedBytes: async (assetId) => [...new Uint8Array(await (await readAssetFile(assetId)).arrayBuffer())],
      paste: async () => {
        const work = harness.commands.pasteFromClipboard();
        track(work);
        await work;
      },
      copy: async (ids) => {
        harness.state.selection = ids;
        await harness.commands.copySelection();
      },
      addItems: (added) => {
        harness.context.change((workspace) => ({
          ...workspace,
          projects: workspace.projects.map((p) => (p.id === workspace.activeProjectId ? { ...p, items: [...p.items, ...added] } : p)),
        }));
        setVersion((n) => n + 1);
      },
      schedulePreviews: () => harness.previews.schedule(),
      fetchLinkPreview: async (url) => {
        try {
          return { ok: true, preview: await editorOperations.fetchLinkPreview(url) };
        } catch (error) {
          return { ok: false, error: error instanceof Error ? error.message : String(error) };
        }
      },
      exportOriginal: async (itemId) => {
        const item = harness.items().find((candidate) => candidate.id === itemId);
        if (!item) throw new Error(`No item ${itemId}`);
        return export_one_original(item);
      },
      importRemoteImage: async (url) => {
        try {
          const asset = await editorOperations.importRemoteImage(url);
          return { ok: true, id: asset.id, name: asset.name };
        } catch (error) {
          return { ok: false, error: error instanceof Error ? error.message : String(error) };
        }
      },
    };
    document.body.dataset.intakeReady = 'true';
    return () => {
      globalThis.__plumweftIntake = undefined;
    };
  }, [harness]);

  const project = harness.canvas();
  return (
    <div style={{ position: 'fixed', inset: 0 }} data-version={version}>
      <Board
        project={project}
        selectedIds={[]}
        tool={tool}
        assetUrl={(assetId) => assetUrl(assetId) || undefined}
        onSelectionChange={() => undefined}
        onItemsChange={() => undefined}
        onViewportChange={() => undefined}
        onCreate={() => undefined}
        onToolChange={setTool}
        onImportFiles={(files, point) => track(harness.commands.importMedia(files, point))}
        onDropContent={(content, point) => track(harness.commands.collectDropped(content, point))}
        onImportPaths={IS_DESKTOP ? (paths, point) => track(harness.commands.importDroppedPaths(paths, point)) : undefined}
      />
    </div>
  );
}

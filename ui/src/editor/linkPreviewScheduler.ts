// Which links want a page preview, and fetching them two at a time. A link is
// tried once per canvas, item and address; a failure leaves it without a
// preview until the user refreshes it. Results are written without a history
// step, and only to the canvas and item they were fetched for.

import { applyLinkPreview, type LinkPreview } from '../intake/linkPreview.ts';
import type { CanvasItem, Project, Workspace } from '../model/types.ts';

export const PREVIEW_CONCURRENCY = 2;

export interface PreviewDependencies {
  readonly workspace: () => Workspace | null;
  readonly activeCanvasId: () => string | null;
  /** While the workspace switches, the desktop shows the local workspace, or an update installs. */
  readonly paused: () => boolean;
  readonly fetch: (url: string) => Promise<LinkPreview>;
  /** Changes one canvas without a history step. */
  readonly write: (projectId: string, update: (project: Project) => Project) => void;
}

export type UpdatePhase = 'idle' | 'downloading' | 'saving' | 'installing' | 'restarting' | 'failed';

export interface PauseState {
  readonly switching: boolean;
  /** The desktop shows the local workspace, which the editor never changes. */
  readonly localViewShown: boolean;
  readonly updatePhase: UpdatePhase;
}

/** No fetch starts, and no result is written, while any of these holds. */
export function previewsPausedBy(state: PauseState): boolean {
  return state.switching || state.localViewShown || (state.updatePhase !== 'idle' && state.updatePhase !== 'failed');
}

// Links added or saved in this session want a preview, whichever canvas is
// open when the shell remounts.
const sessionMarks = new Set<string>();

function markKey(item: CanvasItem): string {
  return `${item.id}\n${item.url ?? ''}`;
}

function attemptKey(projectId: string, item: CanvasItem): string {
  return `${projectId}\n${markKey(item)}`;
}

function replaceItem(project: Project, id: string, update: (item: CanvasItem) => CanvasItem): Project {
  const index = project.items.findIndex((item) => item.id === id);
  if (index < 0) return project;
  const before = project.items[index]!;
  const after = update(before);
  if (after === before) return project;
  const items = project.items.slice();
  items[index] = after;
  return { ...project, items };
}

export class LinkPreviewScheduler {
  readonly #tried = new Set<string>();
  readonly #running = new Set<string>();

  constructor(
    private readonly deps: PreviewDependencies,
    private readonly marks: Set<string> = sessionMarks,
  ) {}

  get running(): number {
    return this.#running.size;
  }

  mark(item: CanvasItem): void {
    if (item.type === 'link' && item.url) this.marks.add(markKey(item));
  }

  /** Runs after every workspace change: starts fetches for the open canvas's waiting links. */
  schedule(): void {
    if (this.deps.paused()) return;
    const projectId = this.deps.activeCanvasId();
    const project = this.deps.workspace()?.projects.find((candidate) => candidate.id === projectId);
    if (project === undefined) return;
    for (const item of project.items) {
      if (this.#running.size >= PREVIEW_CONCURRENCY) return;
      if (this.wantsFetch(project.id, item)) this.start(project.id, item);
    }
  }

  /** Fetches the link's preview again, unless a fetch for it is running. */
  refresh(projectId: string, item: CanvasItem): void {
    const key = attemptKey(projectId, item);
    if (item.type !== 'link' || this.#running.has(key)) return;
    this.#tried.delete(key);
    this.mark(item);
    this.deps.write(projectId, (project) =>
      replaceItem(project, item.id, (current) => {
        if (current.linkPreviewUrl === undefined) return current;
        const { linkPreviewUrl: _dropped, ...rest } = current;
        return rest;
      }),
    );
    this.schedule();
  }

  private wantsFetch(projectId: string, item: CanvasItem): boolean {
    return (
      item.type === 'link' &&
      !!item.url &&
      item.linkPreviewUrl !== item.url &&
      this.marks.has(markKey(item)) &&
      !this.#tried.has(attemptKey(projectId, item))
    );
  }

  private start(projectId: string, requested: CanvasItem): void {
    const key = attemptKey(projectId, requested);
    this.#tried.add(key);
    this.#running.add(key);
    this.deps
      .fetch(requested.url!)
      .then(
        (preview) => {
          if (this.deps.paused()) {
            // Dropped, not failed: the next schedule after the pause tries again.
            this.#tried.delete(key);
            return;
          }
          this.deps.write(projectId, (project) =>
            replaceItem(project, requested.id, (current) => applyLinkPreview(current, requested, preview)),
          );
        },
        () => undefined,
      )
      .finally(() => {
        this.#running.delete(key);
        this.schedule();
      });
  }
}

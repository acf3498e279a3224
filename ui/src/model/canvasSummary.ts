// The line a canvas list shows for a canvas without reading its items, and whether it is a
// welcome canvas nobody touched, which lists may leave out.

import { isPristineWelcome } from './welcome.ts';

export interface SummarizableCanvas {
  id: string;
  name: string;
  updatedAt: string;
  items: readonly unknown[];
}

export interface CanvasSummary {
  id: string;
  name: string;
  updatedAt: string;
  itemCount: number;
  /** Present only on a pristine welcome canvas. */
  pristineWelcome?: true;
}

export function summarizeCanvas(project: SummarizableCanvas): CanvasSummary {
  const summary: CanvasSummary = { id: project.id, name: project.name, updatedAt: project.updatedAt, itemCount: project.items.length };
  if (isPristineWelcome(project)) summary.pristineWelcome = true;
  return summary;
}

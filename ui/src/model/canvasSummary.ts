// The line a canvas list shows for a canvas without reading its items.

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
}

export function summarizeCanvas(project: SummarizableCanvas): CanvasSummary {
  return { id: project.id, name: project.name, updatedAt: project.updatedAt, itemCount: project.items.length };
}

// Canvases for the board's end-to-end checks in both engines: plain rectangles on one canvas.

export const box = (id, x, y, width = 100, height = 80, extra = {}) => ({
  id,
  type: 'shape',
  shape: 'rectangle',
  title: id,
  createdAt: '2026-01-01T00:00:00.000Z',
  x,
  y,
  width,
  height,
  ...extra,
});

export const project = (items, viewport = { x: 0, y: 0, zoom: 1 }) => ({
  id: 'canvas-1',
  name: '测试画布',
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  viewport,
  items,
});

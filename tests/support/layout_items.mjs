// The board the layout checks of both engines open their item views on: one item of each kind
// the item editor treats apart, and a text longer than its box (cut to whole lines with an
// ellipsis and nothing below it).

const NOW = '2026-01-01T00:00:00.000Z';
const base = (id, type, x, y, width, height, extra = {}) => ({ id, type, title: '', createdAt: NOW, x, y, width, height, ...extra });

export const LAYOUT_ITEMS = [
  base('note', 'text', 40, 40, 280, 220, { title: 'Note', content: 'A note that wraps over several lines of the card and goes on below.', color: 'yellow' }),
  base('plain', 'text', 360, 40, 240, 80, { textStyle: 'plain', content: 'Plain text' }),
  base('link', 'link', 40, 300, 320, 160, { url: 'https://www.example.com/page', title: 'Example page', content: '' }),
  base('rect', 'shape', 400, 300, 180, 120, { shape: 'rectangle' }),
  base('arrow', 'shape', 620, 300, 180, 24, { shape: 'arrow' }),
  base('cut', 'text', 40, 500, 240, 100, { textStyle: 'plain', content: 'Short box with a long plain text that cannot fit in it at all and must be cut' }),
];

// The ids of the items with an editor view of their own.
export const EDITED_ITEMS = ['note', 'plain', 'link', 'rect', 'arrow'];

// Items for the item editor's end-to-end checks in both engines.

const base = { createdAt: '2026-01-01T00:00:00.000Z', x: 600, y: 420, width: 200, height: 140 };

export const linkItem = (extra = {}) => ({
  ...base,
  id: 'link',
  type: 'link',
  title: '示例页面',
  url: 'https://example.com/start',
  content: '',
  assetId: 'preview.png',
  linkTitle: '页面标题',
  linkDescription: '页面描述',
  linkPreviewUrl: 'https://example.com/preview.png',
  ...extra,
});

export const rectangleItem = (extra = {}) => ({ ...base, id: 'rect', type: 'shape', shape: 'rectangle', title: '方块', fill: '#dce5ff', ...extra });

export const PREVIEW_FIELDS = ['assetId', 'linkTitle', 'linkDescription', 'linkPreviewUrl'];

export const plainTextItem = (extra = {}) => ({ ...base, id: 'plain', type: 'text', textStyle: 'plain', title: '旧标题', content: '', ...extra });

export const noteItem = (extra = {}) => ({
  ...base,
  id: 'note',
  type: 'text',
  title: '笔记',
  content: 'ab',
  // Split where one run would do: equivalent runs are no change.
  textRuns: [{ text: 'a' }, { text: 'b' }],
  fill: '#ffffff',
  ...extra,
});

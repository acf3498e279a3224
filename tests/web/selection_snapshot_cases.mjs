// The selection picture's checks, run on the snapshot harness page of whichever engine the
// suite drives: `call(method, ...args)` invokes a method of the page's hook there.

import assert from 'node:assert/strict';

const at = '2026-01-01T00:00:00.000Z';
const PNG_SIGNATURE = '89504e470d0a1a0a';

function near(actual, expected, tolerance, what) {
  assert.ok(
    actual.length === expected.length && actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance),
    `${what}: ${JSON.stringify(actual)} is not within ${tolerance} of ${JSON.stringify(expected)}`,
  );
}

const TRANSPARENT = [0, 0, 0, 0];
const WHITE = [255, 255, 255, 255];
const SHAPE_FILL = [0xdc, 0xe5, 0xff, 255];
const SHAPE_STROKE = [0x52, 0x6f, 0xe8, 255];

export const snapshotCases = [
  {
    name: 'a 200 x 100 note is a 200 x 100 picture: the white card, the bold title, the body wrapped at the padding',
    async run(call) {
      const note = {
        id: 'n', type: 'text', textStyle: 'note', title: 'Plumweft', createdAt: at, x: 40, y: 30, width: 200, height: 100,
        content: 'Plumweft\nalpha beta gamma delta epsilon zeta eta theta iota',
      };
      assert.deepEqual(await call('render', [note]), { width: 200, height: 100, type: 'image/png', signature: PNG_SIGNATURE });
      for (const [x, y] of [[1, 1], [198, 98], [190, 20], [100, 40]]) assert.deepEqual(await call('pixel', x, y), WHITE, `card at ${x},${y}`);
      // The title at (16, 16) in bold 15 px; the body's first line, the same word in regular 15 px, 30 below it.
      const title = await call('span', 'ink', 0, 12, 200, 34);
      const firstLine = await call('span', 'ink', 0, 44, 200, 64);
      assert.ok(title.first >= 15 && title.first <= 19, `title starts at ${title.first}`);
      assert.ok(firstLine.first >= 15 && firstLine.first <= 19, `body starts at ${firstLine.first}`);
      assert.ok(title.count > firstLine.count * 1.15, `bold title ink ${title.count} against regular ${firstLine.count}`);
      // The second line fills up to the right padding and wraps into a third, cut by the card's bottom.
      const second = await call('span', 'ink', 0, 66, 200, 89);
      assert.ok(second.last > 150 && second.last <= 185, `second line ends at ${second.last}`);
      assert.ok((await call('span', 'ink', 0, 90, 200, 100)).count > 0, 'no third line');
      assert.equal((await call('span', 'ink', 186, 0, 200, 100)).count, 0, 'ink in the right padding');
    },
  },
  {
    name: 'a selection 20,000 units wide is drawn 8192 pixels wide, the same scale both ways',
    async run(call) {
      const box = (id, x) => ({ id, type: 'shape', shape: 'rectangle', title: '', createdAt: at, x, y: 0, width: 100, height: 100 });
      const rendered = await call('render', [box('a', 0), box('b', 19900)]);
      assert.deepEqual([rendered.width, rendered.height], [8192, 41]);
      near(await call('pixel', 20, 20), SHAPE_FILL, 3, 'first shape');
      near(await call('pixel', 8171, 20), SHAPE_FILL, 3, 'last shape');
      assert.deepEqual(await call('pixel', 4096, 20), TRANSPARENT, 'between the shapes');
    },
  },
  {
    name: 'pictures keep their own resolution: 4000 pixels shown 400 units wide is scale 10; a wide one is contained and centred',
    async run(call) {
      const image = (assetId, width, height) => ({ id: assetId, type: 'image', title: 'photo', createdAt: at, x: 10, y: 10, width, height, assetId });
      const sharp = await call('render', [image('photo', 400, 300)], { photo: { width: 4000, height: 3000, stripes: ['#ff0000', '#0000ff'] } });
      assert.deepEqual([sharp.width, sharp.height], [4000, 3000]);
      near(await call('pixel', 1000, 1500), [255, 0, 0, 255], 2, 'left half');
      near(await call('pixel', 3000, 1500), [0, 0, 255, 255], 2, 'right half');
      // 4000 x 1000 in 400 x 300: scale min(10, 1000 / 300); drawn 400 x 100 units, centred.
      const wide = await call('render', [image('wide', 400, 300)], { wide: { width: 4000, height: 1000, stripes: ['#00ff00'] } });
      assert.deepEqual([wide.width, wide.height], [1334, 1000]);
      assert.deepEqual(await call('pixel', 667, 300), TRANSPARENT, 'above the picture');
      near(await call('pixel', 667, 500), [0, 255, 0, 255], 2, 'the picture');
      near(await call('pixel', 2, 500), [0, 255, 0, 255], 2, 'the picture at the left edge');
      assert.deepEqual(await call('pixel', 667, 700), TRANSPARENT, 'below the picture');
    },
  },
  {
    name: 'a highlighted word has the yellow box behind exactly its characters',
    async run(call) {
      const text = {
        id: 't', type: 'text', textStyle: 'plain', title: '', createdAt: at, x: 0, y: 0, width: 300, height: 40, fontSize: 20,
        content: 'ab WORD cd', textRuns: [{ text: 'ab ' }, { text: 'WORD', highlight: 'yellow' }, { text: ' cd' }],
      };
      await call('render', [text]);
      const font = `20px ${await call('family')}`;
      const from = await call('advance', font, 'ab ');
      const to = from + (await call('advance', font, 'WORD'));
      // Row 22 lies inside the box (from -3 to 24) and below the capitals.
      const row = await call('span', 'yellow', 0, 22, 300, 23);
      assert.ok(Math.abs(row.first - from) <= 1 && Math.abs(row.last + 1 - to) <= 1, `box ${row.first}..${row.last} for ${from}..${to}`);
      const all = await call('span', 'yellow', 0, 0, 300, 40);
      assert.ok(all.first >= row.first - 1 && all.last <= row.last + 1, `yellow beside the word: ${all.first}..${all.last}`);
      assert.equal((await call('span', 'yellow', 0, 25, 300, 40)).count, 0, 'box taller than 1.35 lines');
    },
  },
  {
    name: 'an underline and a strike are bars as wide as their characters',
    async run(call) {
      // At 20 px: the underline from y + 21, the strike from y + 11, both 1.25 thick.
      const text = (id, y, run) => ({
        id, type: 'text', textStyle: 'plain', title: '', createdAt: at, x: 0, y, width: 300, height: 30, fontSize: 20,
        content: 'ab ' + run.text, textRuns: [{ text: 'ab ' }, run],
      });
      await call('render', [text('u', 0, { text: 'none', underline: true }), text('s', 40, { text: 'none', strike: true })]);
      const font = `20px ${await call('family')}`;
      const from = await call('advance', font, 'ab ');
      const to = from + (await call('advance', font, 'none'));
      const underline = await call('span', 'ink', 0, 21, 300, 22);
      assert.ok(Math.abs(underline.first - from) <= 1 && Math.abs(underline.last + 1 - to) <= 1, `underline ${underline.first}..${underline.last} for ${from}..${to}`);
      assert.ok(underline.count >= to - from - 2, `underline has gaps: ${underline.count}`);
      // The strike row crosses the letters too: a bar shows as a row without gaps under the word.
      const strike = await call('span', 'ink', Math.ceil(from), 51, Math.floor(to), 52);
      assert.ok(strike.count >= Math.floor(to) - Math.ceil(from) - 1, `strike has gaps: ${strike.count}`);
      const bare = await call('span', 'ink', Math.ceil(from), 11, Math.floor(to), 12);
      assert.ok(bare.count < Math.floor(to) - Math.ceil(from) - 1, 'the underlined word is struck too');
    },
  },
  {
    name: 'every kind from its fields: filled ellipse, open arrow, unfilled pen path, a media card with its file name',
    async run(call) {
      const base = { title: '', createdAt: at, y: 0 };
      const items = [
        { ...base, id: 'e', type: 'shape', shape: 'ellipse', x: 0, width: 100, height: 100 },
        { ...base, id: 'a', type: 'shape', shape: 'arrow', x: 120, width: 100, height: 24 },
        { ...base, id: 'p', type: 'shape', shape: 'path', x: 240, width: 100, height: 100, points: [0, 0, 1, 1], fill: 'none', stroke: '#ff0000', strokeWidth: 4 },
        { ...base, id: 'v', type: 'video', title: 'a clip', assetName: 'clip.mp4', x: 360, width: 120, height: 60 },
      ];
      assert.deepEqual(await call('render', items), { width: 480, height: 100, type: 'image/png', signature: PNG_SIGNATURE });
      near(await call('pixel', 50, 50), SHAPE_FILL, 3, 'ellipse inside');
      assert.deepEqual(await call('pixel', 3, 3), TRANSPARENT, 'outside the ellipse');
      near(await call('pixel', 170, 12), SHAPE_STROKE, 3, 'arrow line');
      assert.deepEqual(await call('pixel', 170, 3), TRANSPARENT, 'arrow box');
      near(await call('pixel', 290, 50), [255, 0, 0, 255], 3, 'pen stroke');
      assert.deepEqual(await call('pixel', 320, 20), TRANSPARENT, 'inside the pen path');
      assert.deepEqual(await call('pixel', 362, 2), WHITE, 'media card');
      assert.ok((await call('span', 'ink', 360, 44, 480, 60)).count > 0, 'media file name');
      // The arrow's two head strokes reach back from the end point, above and below the line.
      assert.ok((await call('span', 'any', 200, 0, 214, 8)).count > 0 && (await call('span', 'any', 200, 16, 214, 24)).count > 0, 'arrow head');
    },
  },
  {
    name: 'failures end the call: a picture that does not decode, no 2D context, no PNG from the encoder',
    async run(call) {
      const broken = { id: 'i', type: 'image', title: '', createdAt: at, x: 0, y: 0, width: 50, height: 50, assetId: 'broken' };
      const message = await call('failure', [broken], { broken: { garbage: true } });
      assert.ok(typeof message === 'string' && message !== '', `decoding garbage gave ${message}`);
      const note = { id: 'n', type: 'text', title: 'x', createdAt: at, x: 0, y: 0, width: 50, height: 50, content: 'y' };
      assert.equal(await call('failWithout', 'context', [note]), 'Canvas unavailable');
      assert.equal(await call('failWithout', 'encoder', [note]), 'Image encoding failed');
    },
  },
];

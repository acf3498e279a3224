// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { copyHtml, runsToEditorHtml, runsToHtml, type RichTextValue } from '../model/richText.ts';
import type { TextRun } from '../model/types.ts';
import { htmlToRuns, parseForeignHtml } from './htmlToRuns.ts';

const read = (html: string): RichTextValue => htmlToRuns(parseForeignHtml(html));

describe('htmlToRuns', () => {
  it.each<[string, string, TextRun[]]>([
    ['three DIV blocks around an empty line', '<div>a</div><div><br></div><div>b</div>', [{ text: 'a\n\nb' }]],
    ['a text, a break and the trailing-break marker', 'a<br><br data-trailing="">', [{ text: 'a\n' }]],
    ['a trailing-break attribute that is not the last child counts', 'a<br data-trailing="">b', [{ text: 'a\nb' }]],
    ['a MARK whose highlight has capitals', '<mark data-highlight="Yellow">x</mark><mark data-highlight="red">y</mark>', [{ text: 'x', highlight: 'yellow' }, { text: 'y', highlight: 'red' }]],
    ['a MARK without a name', '<mark>x</mark>', [{ text: 'x', highlight: 'yellow' }]],
    [
      'marks from elements and inline styles',
      '<b>1</b><strong>2</strong><span style="font-weight:700">3</span><i>4</i><span style="font-style:italic">5</span>' +
        '<u>6</u><span style="text-decoration:underline">7</span><s>8</s><strike>9</strike><del>0</del>' +
        '<span style="text-decoration-line:line-through">!</span>',
      [
        { text: '123', bold: true },
        { text: '45', italic: true },
        { text: '67', underline: true },
        { text: '890!', strike: true },
      ],
    ],
    ['marks nest and a bold font weight by name counts', '<span style="font-weight:bold"><em>a</em>b</span>', [{ text: 'a', bold: true, italic: true }, { text: 'b', bold: true }]],
    ['no-break spaces become spaces', 'a\u00a0b&nbsp;c', [{ text: 'a b c' }]],
    ['paragraphs and list items are blocks', '<p>one</p><ul><li>two</li><li>three</li></ul>', [{ text: 'one\ntwo\nthree' }]],
    ['a block after inline text starts a new line in the parent format', '<b>a<div>b</div></b>', [{ text: 'a\nb', bold: true }]],
    ['an empty document', '', []],
  ])('%s', (_name, html, runs) => {
    const value = read(html);
    expect(value.textRuns).toEqual(runs);
    expect(value.content).toBe(runs.map((run) => run.text).join(''));
  });

  it('reads back what runsToEditorHtml wrote', () => {
    const runs: TextRun[] = [
      { text: 'a<&>"\'', bold: true },
      { text: '\n☐ b', highlight: 'green', italic: true },
      { text: ' c\n', underline: true, strike: true },
    ];
    expect(read(runsToEditorHtml(runs)).textRuns).toEqual(runs);
  });
});

// Hostile markup as it could arrive by paste, drop or a shared canvas.
const CANARY = '__plumweftCanary';
const canaryScript = `window.${CANARY}=1`;
const hostile: [string, string, string][] = [
  ['a script', `<script>${canaryScript}</script>x`, 'x'],
  ['an image with onerror', `<img src="x" onerror="${canaryScript}">y`, 'y'],
  ['svg with onload and its own text', `<svg onload="${canaryScript}"><text>svgtext</text><script>${canaryScript}</script></svg>z`, 'z'],
  ['an iframe with srcdoc', `<iframe srcdoc="<script>parent.${CANARY}=1</script>">inner</iframe>w`, 'w'],
  ['an object with fallback content', '<object data="x.swf"><param name="a" value="b">fallback</object>v', 'v'],
  ['a javascript link', `<a href="javascript:${canaryScript}">click</a>`, 'click'],
  ['a background url in a style', `<span style="background:url(javascript:${canaryScript})">bg</span>`, 'bg'],
  ['a css expression', `<span style="width:expression(${canaryScript})">ex</span>`, 'ex'],
  ['a style sheet', '<style>*{background:url(https://evil.example/x)}</style>sheet', 'sheet'],
  ['a base element', '<base href="https://evil.example/">based', 'based'],
  ['a highlight name holding quotes and angle brackets', '<mark data-highlight="&quot;&gt;&lt;img src=x onerror=alert(1)&gt;">m</mark>', 'm'],
  ['a comment hiding markup', '<!-- <script>x</script> -->c', 'c'],
  ['math content', '<math><mi>q</mi></math>r', 'r'],
];

const ALLOWED_TAGS = new Set(['STRONG', 'EM', 'U', 'S', 'MARK', 'BR', 'P', 'OL', 'UL', 'LI', 'A']);

function allowedAttribute(element: Element, name: string, value: string): boolean {
  switch (`${element.tagName} ${name}`) {
    case 'MARK data-highlight':
      return /^[a-z]{1,16}$/.test(value);
    case 'BR data-trailing':
      return value === '';
    case 'UL style':
      return value === 'list-style:none;padding-left:0';
    case 'A href':
      return /^https?:$/.test(new URL(value).protocol);
    default:
      return false;
  }
}

/** Every element and attribute of the markup that is outside the allowed set. */
function disallowed(html: string): string[] {
  const template = document.createElement('template');
  template.innerHTML = html;
  const found: string[] = [];
  const walker = document.createTreeWalker(template.content, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_COMMENT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (node.nodeType === Node.COMMENT_NODE) {
      found.push('comment');
      continue;
    }
    const element = node as Element;
    if (!ALLOWED_TAGS.has(element.tagName) || element.namespaceURI !== 'http://www.w3.org/1999/xhtml') found.push(element.tagName);
    for (const attribute of element.attributes) {
      if (!allowedAttribute(element, attribute.name, attribute.value)) found.push(`${element.tagName}[${attribute.name}]`);
    }
  }
  return found;
}

const RUN_KEYS = new Set(['text', 'bold', 'italic', 'underline', 'strike', 'highlight']);

describe('hostile markup', () => {
  afterEach(() => {
    delete (window as unknown as Record<string, unknown>)[CANARY];
  });

  it.each(hostile)('%s leaves only its text and allowed marks', (_name, html, text) => {
    // The checker itself sees the hostile part of the raw markup.
    expect(disallowed(html)).not.toEqual([]);
    const requests: string[] = [];
    const originalFetch = window.fetch;
    window.fetch = ((input: RequestInfo | URL) => {
      requests.push(String(input));
      return Promise.reject(new Error('no requests'));
    }) as typeof fetch;
    try {
      const value = read(html);
      expect(value.content).toBe(text);
      for (const run of value.textRuns) {
        expect(Object.keys(run).every((key) => RUN_KEYS.has(key))).toBe(true);
        if (run.highlight !== undefined) expect(run.highlight).toMatch(/^[a-z]{1,16}$/);
      }
      const markup = runsToHtml(value.textRuns) + copyHtml([{ type: 'text', title: '', content: value.content, textRuns: [...value.textRuns] }]);
      expect(disallowed(markup)).toEqual([]);
    } finally {
      window.fetch = originalFetch;
    }
    expect((window as unknown as Record<string, unknown>)[CANARY]).toBeUndefined();
    expect(requests).toEqual([]);
  });

  it('writes runs holding hostile text and names only as allowed markup', () => {
    const runs: TextRun[] = [
      { text: '<script>x</script><img src=x onerror=alert(1)>', bold: true },
      { text: 'y', highlight: 'a" onmouseover="alert(1)' },
      { text: '1. n\n☐ c\n' },
    ];
    expect(disallowed(runsToEditorHtml(runs))).toEqual([]);
    expect(disallowed(copyHtml([{ type: 'text', title: '', content: runs.map((r) => r.text).join(''), textRuns: runs }]))).toEqual([]);
  });

  it.each([
    ['javascript:window.__plumweftCanary=1', '<p>javascript:window.__plumweftCanary=1</p>'],
    [' JAVASCRIPT:alert(1)', '<p> JAVASCRIPT:alert(1)</p>'],
    ['java\tscript:alert(1)', '<p>java\tscript:alert(1)</p>'],
    ['data:text/html,<script>alert(1)</script>', '<p>data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;</p>'],
    ['not an address', '<p>not an address</p>'],
    ['https://ok.example/"><b>', '<p><a href="https://ok.example/&quot;&gt;&lt;b&gt;">https://ok.example/&quot;&gt;&lt;b&gt;</a></p>'],
  ])('copies a link item with the address %j without a live link unless it is a web address', (url, html) => {
    const copied = copyHtml([{ type: 'link', title: '', url }]);
    expect(copied).toBe(html);
    expect(disallowed(copied)).toEqual([]);
  });
});

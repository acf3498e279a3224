// The hostile-input table of the rich text field, shared by the Chromium and the desktop
// window suites. Every entry, if any of it ran or loaded, would set the canary global or
// send a request; the field must keep nothing of it but text.

export const HOSTILE_MARKUP = [
  ['script element', '<script>globalThis.__plumweftCanary = "script"</script>s'],
  ['img onerror', '<img src="/hostile/img.png" onerror="globalThis.__plumweftCanary = \'img\'">i'],
  ['svg onload', '<svg onload="globalThis.__plumweftCanary = \'svg\'"><circle r="4"></circle></svg>v'],
  ['iframe srcdoc', '<iframe srcdoc="<script>parent.__plumweftCanary = \'iframe\'</script>" src="/hostile/frame"></iframe>f'],
  ['object', '<object data="/hostile/object.html" type="text/html"></object>o'],
  ['javascript link', '<a href="javascript:globalThis.__plumweftCanary=\'link\'">link</a>'],
  ['style url', '<p style="background:url(javascript:globalThis.__plumweftCanary=1);background-image:url(/hostile/bg.png)">styled</p>'],
  ['style expression', '<p style="width:expression(globalThis.__plumweftCanary=1)">expr</p>'],
  ['style sheet', '<style>@import "/hostile/sheet.css"; body { background: url(/hostile/sheet-bg.png) }</style>sheet'],
  ['base href', '<base href="https://attacker.invalid/"><a href="page">relative</a><img src="pic.png">'],
  ['highlight name', '<mark data-highlight="x&quot; onmouseover=&quot;globalThis.__plumweftCanary=1&quot; &lt;b&gt;">marked</mark>'],
];

// Runs in the page (as a function): what of the hostile markup is left. `foreign` lists
// elements and attributes of the field outside the field's own set, and elements of the
// page a hostile entry could have brought in; `runs` lists runs with anything but text and
// the five marks.
export function inspectFieldScript() {
  const OWN = { P: [], STRONG: [], EM: [], U: [], S: [], MARK: ['data-highlight'], BR: [] };
  const root = document.querySelector('[role="textbox"]');
  const foreign = [];
  for (const element of root.querySelectorAll('*')) {
    const allowed = OWN[element.tagName];
    if (allowed === undefined) foreign.push(element.tagName);
    for (const attribute of element.attributes) {
      const fine =
        allowed?.includes(attribute.name) &&
        (attribute.name === 'data-highlight' ? /^[a-z]{1,16}$/.test(attribute.value) : attribute.value === '');
      if (!fine) foreign.push(`${element.tagName}[${attribute.name}="${attribute.value}"]`);
    }
  }
  // The format buttons draw their own icons; any other drawing on the page came from the markup.
  for (const element of document.querySelectorAll('base, body img, body svg, body iframe, body object, body a[href]')) {
    if (element.tagName.toLowerCase() === 'svg' && element.parentElement?.classList.contains('rich-text-button')) continue;
    foreign.push(`page ${element.tagName}`);
  }
  const MARKS = new Set(['text', 'bold', 'italic', 'underline', 'strike', 'highlight']);
  const runs = globalThis.__plumweftRichText
    .value()
    .textRuns.filter(
      (run) =>
        typeof run.text !== 'string' ||
        Object.keys(run).some((key) => !MARKS.has(key)) ||
        (run.highlight !== undefined && !/^[a-z]{1,16}$/.test(run.highlight)),
    );
  return { canary: globalThis.__plumweftCanary ?? null, foreign, runs };
}

// Runs in the page (as a function): places the selection at content offsets of the field,
// whose area holds one paragraph per line, the way a click or the arrow keys leave it.
export function placeCaretScript(start, end = start) {
  const root = document.querySelector('[role="textbox"]');
  root.focus();
  const points = [];
  const blocks = [...root.childNodes];
  blocks.forEach((block, index) => {
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    let last = null;
    for (let text = walker.nextNode(); text !== null; text = walker.nextNode()) {
      for (let i = 0; i < text.data.length; i++) points.push([text, i]);
      last = text;
    }
    // The line's end: before its "\n", or the end of the content on the last line.
    points.push(last === null ? [block, 0] : [last, last.data.length]);
  });
  const at = (offset) => points[Math.min(offset, points.length - 1)];
  const range = document.createRange();
  range.setStart(...at(start));
  range.setEnd(...at(end));
  getSelection().removeAllRanges();
  getSelection().addRange(range);
  return true;
}

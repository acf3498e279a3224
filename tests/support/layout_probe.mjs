// The layout check both engines run inside the page: in the topmost open layer (a dialog, a
// menu, else the whole page; the board's items, which are the user's content, aside) it
// lists text that runs out of its box without an ellipsis meant for it, text cut so short
// that it cannot be read, controls that overlap one another, and icons that draw nothing. Written as one function so that it can
// be sent as source to Chromium (playwright) and to the desktop window (WebDriver).

export function layout_faults() {
  const visible = (element) => {
    const style = getComputedStyle(element);
    if (style.visibility === 'hidden' || style.display === 'none') return false;
    const rect = element.getBoundingClientRect();
    return rect.width > 0 && rect.height > 0;
  };
  const layers = [...document.querySelectorAll('.canvas-sidebar.overlay, [role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]')].filter(visible);
  const scope = layers.at(-1) ?? document.body;
  const content = (element) => element.closest('.board-item, .board-world, .inline-text-editor') !== null;
  const describe = (element) => {
    const label = element.getAttribute('aria-label') ?? element.textContent?.trim().slice(0, 40) ?? '';
    return `${element.tagName.toLowerCase()}${element.className && typeof element.className === 'string' ? '.' + element.className.trim().split(/\s+/).join('.') : ''} "${label}"`;
  };
  const faults = [];

  // Text: every element with text of its own, against the nearest box that is not inline.
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (node.textContent.trim() === '') continue;
    let box = node.parentElement;
    if (box === null || content(box) || !visible(box)) continue;
    while (box.parentElement && getComputedStyle(box).display.startsWith('inline') && !getComputedStyle(box).display.startsWith('inline-')) box = box.parentElement;
    if (seen.has(box) || ['OPTION', 'SCRIPT', 'STYLE', 'TEXTAREA'].includes(box.tagName)) continue;
    seen.add(box);
    const range = document.createRange();
    range.selectNodeContents(node);
    const text = range.getBoundingClientRect();
    const rect = box.getBoundingClientRect();
    const style = getComputedStyle(box);
    const clipsWithEllipsis = style.textOverflow === 'ellipsis' && style.overflowX !== 'visible';
    const out = text.right > rect.right + 1 || text.left < rect.left - 1 || text.bottom > rect.bottom + 2 || text.top < rect.top - 2;
    if (out && !clipsWithEllipsis) faults.push(`text out of its box: ${describe(box)}`);
  }

  // A text cut with an ellipsis still shows a few characters: no sliver of a title.
  for (const box of scope.querySelectorAll('*')) {
    if (content(box) || !visible(box)) continue;
    const style = getComputedStyle(box);
    if (style.textOverflow !== 'ellipsis' || style.overflowX === 'visible' || box.scrollWidth <= box.clientWidth + 1) continue;
    const room = box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    if (room < 3 * parseFloat(style.fontSize)) faults.push(`text cut to a sliver (${Math.round(room)} px): ${describe(box)}`);
  }

  // Controls: no two of them share area, unless one holds the other.
  const viewport = window.innerWidth * window.innerHeight;
  const controls = [...scope.querySelectorAll('button, input, select, textarea, a[href], [role="button"], [role="tab"], [role="menuitem"], [role="menuitemradio"], [role="checkbox"], [role="combobox"], [role="slider"]')]
    .filter((element) => visible(element) && !content(element) && element.type !== 'hidden')
    .map((element) => ({ element, rect: element.getBoundingClientRect() }))
    // A scrim is a control over the whole window by design.
    .filter(({ rect }) => rect.width * rect.height < viewport * 0.8);
  for (let i = 0; i < controls.length; i += 1) {
    for (let j = i + 1; j < controls.length; j += 1) {
      const a = controls[i];
      const b = controls[j];
      if (a.element.contains(b.element) || b.element.contains(a.element)) continue;
      const w = Math.min(a.rect.right, b.rect.right) - Math.max(a.rect.left, b.rect.left);
      const h = Math.min(a.rect.bottom, b.rect.bottom) - Math.max(a.rect.top, b.rect.top);
      if (w > 1 && h > 1) faults.push(`controls overlap: ${describe(a.element)} and ${describe(b.element)}`);
    }
  }

  // A caption and its field side by side or one over the other, with room between them.
  for (const label of scope.querySelectorAll('label')) {
    const field = label.querySelector('input:not([type="checkbox"]):not([type="radio"]), select, textarea');
    if (field === null || !visible(label) || content(label)) continue;
    const caption = [...label.childNodes].find((node) => node.nodeType === Node.TEXT_NODE ? node.textContent.trim() !== '' : node !== field && !node.contains(field) && node.textContent.trim() !== '');
    if (caption === undefined) continue;
    const range = document.createRange();
    range.selectNodeContents(caption);
    const text = range.getBoundingClientRect();
    const rect = field.getBoundingClientRect();
    const gap = Math.max(rect.left - text.right, text.left - rect.right, rect.top - text.bottom, text.top - rect.bottom);
    if (gap < 4) faults.push(`caption jammed against its field: ${describe(label)}`);
  }

  // Texts side by side in one control keep apart ("New canvasStart from a blank canvas.").
  for (const control of scope.querySelectorAll('button, [role="button"], [role="menuitem"]')) {
    if (!visible(control) || content(control)) continue;
    const parts = [...control.children].filter((child) => visible(child) && child.textContent.trim() !== '').map((child) => child.getBoundingClientRect());
    for (let i = 1; i < parts.length; i += 1) {
      const [a, b] = [parts[i - 1], parts[i]];
      const sameLine = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0;
      if (sameLine && b.left - a.right < 4 && a.left - b.right < 4) faults.push(`texts jammed in a control: ${describe(control)}`);
    }
  }

  // Short texts of a control or a table cell stay on one line.
  for (const cell of scope.querySelectorAll('th, td, button, [role="tab"]')) {
    if (!visible(cell) || content(cell) || cell.closest('.modal-header') !== null && cell.tagName !== 'BUTTON') continue;
    for (const node of cell.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || node.textContent.trim() === '') continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      if (lines.size > 1 && node.textContent.trim().length <= 24) faults.push(`short text wraps: ${describe(cell)}`);
    }
  }

  // Messages float over the page: none of them may hide a control.
  for (const message of document.querySelectorAll('[role="status"], [role="alert"]')) {
    const position = getComputedStyle(message).position;
    if ((position !== 'fixed' && position !== 'absolute') || !visible(message) || content(message)) continue;
    const rect = message.getBoundingClientRect();
    for (const { element, rect: other } of controls) {
      if (message.contains(element)) continue;
      const w = Math.min(rect.right, other.right) - Math.max(rect.left, other.left);
      const h = Math.min(rect.bottom, other.bottom) - Math.max(rect.top, other.top);
      if (w > 0 && h > 0) faults.push(`message hides a control: ${describe(message)} over ${describe(element)}`);
    }
  }

  // The layer and its controls inside the window.
  // (A control inside a box that scrolls or clips is reached by scrolling that box.)
  const inClippingBox = (element) => {
    for (let parent = element.parentElement; parent !== null && parent !== scope.parentElement; parent = parent.parentElement) {
      if (getComputedStyle(parent).overflowX !== 'visible') return true;
    }
    return false;
  };
  for (const element of [scope, ...controls.map(({ element }) => element).filter((element) => !inClippingBox(element))]) {
    const rect = element.getBoundingClientRect();
    if (element === document.body || rect.width === 0) continue;
    if (rect.left < -1 || rect.right > window.innerWidth + 1) faults.push(`past the window's edge: ${describe(element)}`);
  }

  // A board text cut to its lines shows no line below the one that ends in the ellipsis.
  for (const text of document.querySelectorAll('.board-text')) {
    const lines = Number(getComputedStyle(text).getPropertyValue('--text-lines'));
    const lineHeight = parseFloat(getComputedStyle(text).lineHeight);
    if (!visible(text) || !(lines > 0) || !(lineHeight > 0)) continue;
    const box = text.getBoundingClientRect();
    const last = box.top + lines * lineHeight + 1;
    const nodes = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
    let shownBelow = false;
    for (let node = nodes.nextNode(); node !== null && !shownBelow; node = nodes.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const line of range.getClientRects()) {
        // A line counts as shown when it starts inside the text's own visible box.
        if (line.top >= last && line.top < Math.min(box.bottom, text.parentElement.getBoundingClientRect().bottom) - 2) {
          const clip = text.querySelector('.board-text-lines') ?? text;
          if (line.top < clip.getBoundingClientRect().bottom - 2) shownBelow = true;
        }
      }
    }
    if (shownBelow) faults.push(`a cut text shows lines below its ellipsis: ${describe(text.closest('.board-item') ?? text)}`);
  }

  // Icons: each drawing has something in it.
  for (const svg of scope.querySelectorAll('svg')) {
    if (!visible(svg) || content(svg)) continue;
    const box = svg.getBBox();
    if (svg.childElementCount === 0 || box.width + box.height <= 0) faults.push(`empty icon in ${describe(svg.parentElement ?? svg)}`);
  }
  return faults;
}

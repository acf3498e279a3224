// Pages whose metadata read must come out as the parse of the whole page gives it, each
// with whether the read may stop early (false: only the whole page tells). Every page ends
// in a long body, so that stopping early is worth something and its mistakes would show.

const BODY = `<p class="text">${'正文'.repeat(300)}</p>\n`.repeat(40);
const HEAD = '<!doctype html><html><head><meta charset="gbk"><title>T</title>';
const DESCRIBED = '<meta name="description" content="D">';

export const METADATA_PAGES: readonly (readonly [name: string, html: string, early: boolean])[] = [
  ['metadata in the head', `${HEAD}${DESCRIBED}<meta property="og:image" content="/c.jpg"></head><body>${BODY}`, true],
  ['no metadata at all', `<p>plain</p>${BODY}`, true],
  ['a meta after body text', `${HEAD}</head><body>${BODY}<meta name="description" content="late">${BODY}`, true],
  ['a meta inside a paragraph', `${HEAD}<body><p>a<meta property="og:title" content="inside">b</p>${BODY}`, true],
  ['an unclosed head', `<html><head><title>T</title><meta name="description" content="D"><p>${BODY}`, true],
  ['a comment holding </head> and a meta', `${HEAD}<!-- </head><meta name="description" content="fake"> -->${DESCRIBED}${BODY}`, true],
  ['a script holding </head> and a meta', `${HEAD}<script>document.write("</head><meta name=description content=fake>")</script>${BODY}${DESCRIBED}${BODY}`, true],
  ['a meta in a textarea and in a style', `${HEAD}<body><textarea><meta name="description" content="t"></textarea><style><meta property="og:title" content="s"></style>${BODY}`, true],
  ['a title never closed', `<title>Open ${BODY}`, false],
  ['a title closed only inside its own start tag', `<title data-x="</title>">Open ${BODY}`, false],
  ['a title whose start tag holds </title>', `<title data-x="</title>">Real</title>${BODY}`, true],
  ['a title closed by an end tag with a space', `<Title>One</title >${BODY}`, true],
  ['a title closed by an end tag with a slash', `<TITLE>Two</TITLE/>${BODY}`, true],
  ['"</titles" does not close a title', `<title>A</titles>B</title>${BODY}`, true],
  ['a ">" inside quoted values', `${HEAD}<meta name="description" content="a > b" data-x='<p>'>${BODY}`, true],
  ['a quote that never closes', `${HEAD}<meta name="description" content='open ${BODY}`, false],
  ['upper case, line breaks and no spaces between attributes', `<META\r\nNAME="description"CONTENT='D'\r\n/><LINK rel=IMAGE_SRC href=/i.png>${BODY}`, true],
  ['an unquoted value with a slash', `<meta name=description content=a/b/><meta property=og:image content=/p/q.png>${BODY}`, true],
  ['a meta in a template', `${HEAD}<template><meta name="description" content="t"></template>${BODY}`, true],
  ['a title inside svg', `<svg><title>S</title></svg><title>H</title>${BODY}`, false],
  ['a meta after plaintext', `${HEAD}<plaintext><meta name="description" content="p">${BODY}`, true],
  ['names that only begin like marks', `${HEAD}<metadata>x</metadata><titles>y</titles><baseline>${BODY}`, true],
  ['base and image link in the body', `${HEAD}<body>${BODY}<base href="https://cdn.example/a/"><link rel="image_src" href="i.png">${BODY}`, true],
  ['a frameset that drops the body', `<head></head><div><meta name="description" content="gone"></div><frameset><frame>${BODY}`, true],
  ['a mark inside another tag\'s quoted value', `${HEAD}${DESCRIBED}<div title="<meta a=x>">${BODY}`, true],
  ['a meta in a table cell', `<table><tr><td><meta name="description" content="cell"></td></tr></table>${BODY}`, true],
  ['a formatting tag closed across a block', `<b><p><meta property="og:title" content="B"></b>${BODY}</p>`, true],
  ['a meta fostered out of a table later on', `<table><b><div><meta property="og:title" content="A">${BODY}</b></table>`, true],
  ['two og:title, the later fostered before the earlier', `<table><tr><td><meta property="og:title" content="A"></td></tr><meta property="og:title" content="B">${BODY}</table>`, false],
  ['two og:image', `${HEAD}<meta property="og:image" content="/1.jpg"><meta property="og:image" content="/2.jpg">${BODY}`, false],
  ['two titles', `<title>One</title><title>Two</title>${BODY}`, false],
  ['two base elements with an address', `<base href="/a/"><base href="/b/"><meta property="og:image" content="i.png">${BODY}`, false],
  ['an empty og:title before a filled one', `<meta property="og:title" content=""><meta property="og:title" content="F">${BODY}`, true],
  ['a tag cut by the end of the page', `${HEAD}${BODY}<meta name="description" content="x"`, false],
  // Each mark is read to the one ">" at the end: the read must give up rather than take
  // quadratic time.
  ['marks inside one another\'s tags', `${HEAD}${'<meta '.repeat(100_000)}>${BODY}`, false],
  ['tags read far, but not a page\'s length in all', `${HEAD}${'<link '.repeat(30)}>${BODY}`, true],
];

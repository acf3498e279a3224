// How much of a page the metadata read has to parse. A 2 MiB article holds its title,
// meta, link and base elements in its first few hundred characters; parsing the rest costs
// as much as decoding the whole page and finds nothing more, provided that the rest can make
// no difference. It can make none once everything below is behind the cut:
// - Every element the read looks at begins with a literal "<meta", "<link", "<base" or
//   "<title" (any case): the tree builder makes those elements from those tags only.
// - Such a tag ends where the tokenizer's attribute states end it, which needs nothing but
//   the tag's own characters (a ">" inside a quoted value does not end it).
// - The title's text runs up to the first "</title" end tag after its start tag.
// - The only step that takes built elements out of the document again is "<frameset",
//   which can drop the body with every meta in it.
// Past the last of these marks the tokens are end tags, text and other elements: they can
// move built elements about (foster parenting, misnested formatting) but neither make nor
// remove one, nor change its attributes or the title's text. Moving matters only where the
// read takes the first of several, so the caller keeps the cut parse only when each such
// choice has a single candidate there.

const MARKS = /<(?:\/title|title|meta|link|base|frameset)/gi;

function isSpace(code: number): boolean {
  // Tab, line feed, form feed, carriage return (read as a line feed) and space.
  return code === 0x09 || code === 0x0a || code === 0x0c || code === 0x0d || code === 0x20;
}

function endsName(code: number): boolean {
  return isSpace(code) || code === 0x2f || code === 0x3e;
}

const enum State {
  Name,
  BeforeAttribute,
  Attribute,
  AfterAttribute,
  BeforeValue,
  Unquoted,
  Quoted,
  AfterQuoted,
  SelfClosing,
}

// The index just past the tag whose name starts at `at`, as the tokenizer ends it;
// text.length when the text ends first, or `limit` when that comes first.
function tagEnd(text: string, at: number, limit: number): number {
  let state = State.Name;
  let quote = 0;
  const stop = Math.min(limit, text.length);
  for (let i = at; i < stop; i += 1) {
    const code = text.charCodeAt(i);
    switch (state) {
      case State.Name:
      case State.Attribute:
        if (code === 0x3e) return i + 1;
        if (isSpace(code)) state = state === State.Name ? State.BeforeAttribute : State.AfterAttribute;
        else if (code === 0x2f) state = State.SelfClosing;
        else if (code === 0x3d && state === State.Attribute) state = State.BeforeValue;
        break;
      case State.BeforeAttribute:
        if (code === 0x3e) return i + 1;
        if (code === 0x2f) state = State.SelfClosing;
        else if (!isSpace(code)) state = State.Attribute;
        break;
      case State.AfterAttribute:
        if (code === 0x3e) return i + 1;
        if (code === 0x2f) state = State.SelfClosing;
        else if (code === 0x3d) state = State.BeforeValue;
        else if (!isSpace(code)) state = State.Attribute;
        break;
      case State.BeforeValue:
        if (code === 0x3e) return i + 1;
        if (code === 0x22 || code === 0x27) {
          quote = code;
          state = State.Quoted;
        } else if (!isSpace(code)) state = State.Unquoted;
        break;
      case State.Unquoted:
        if (code === 0x3e) return i + 1;
        if (isSpace(code)) state = State.BeforeAttribute;
        break;
      case State.Quoted:
        if (code === quote) state = State.AfterQuoted;
        break;
      case State.AfterQuoted:
      case State.SelfClosing:
        if (code === 0x3e) return i + 1;
        // Anything else starts over before an attribute, this very character included.
        if (code === 0x2f) state = State.SelfClosing;
        else if (isSpace(code)) state = State.BeforeAttribute;
        else state = State.Attribute;
        break;
    }
  }
  return stop;
}

/**
 * The length of the start of `text` whose parse holds every title, meta, link and base
 * element of the whole parse, with the same attributes and title text; text.length when
 * no shorter start is sure to.
 */
export function metadataExtent(text: string): number {
  let extent = 0;
  // Where the text of the last title start tag begins, while no "</title" has ended it.
  let openTitle = -1;
  // Marks inside one another's tags are each read to their own end; a page made of them
  // ("<meta <meta <meta ... >") would take quadratic time, so past one page's length of
  // tag reading the whole page is parsed instead.
  let reading = text.length;
  MARKS.lastIndex = 0;
  for (let mark = MARKS.exec(text); mark !== null; mark = MARKS.exec(text)) {
    const nameEnd = mark.index + mark[0].length;
    const end = tagEnd(text, nameEnd, nameEnd + reading);
    if (end === text.length || end - nameEnd >= reading) return text.length;
    reading -= end - nameEnd;
    const exact = endsName(text.charCodeAt(nameEnd));
    const word = mark[0].toLowerCase();
    if (word === '<title' && exact) openTitle = end;
    else if (word === '</title' && exact && openTitle !== -1 && mark.index >= openTitle) openTitle = -1;
    if (end > extent) extent = end;
  }
  return openTitle === -1 ? extent : text.length;
}

// The JSON form two sides must agree on byte for byte: compact, keys in code
// point order. The outbox hashes it for content fingerprints, so it must be the
// text the native outbox writes. JavaScript keeps one number type, so a
// number is written the way the native reader took it: an integer the
// native side reads into 64 bits as that integer, anything else as a float
// with its shortest digits (a point or an exponent always shows).

const MIN_INT64 = -(2 ** 63);
const LIMIT_UINT64 = 2 ** 64;

function isNativeInteger(value: number): boolean {
  // -2^63 itself prints as -9223372036854776000, below the signed range, so
  // the native side reads that text as a float.
  return Number.isInteger(value) && value > MIN_INT64 && value < LIMIT_UINT64;
}

function formatFloat(value: number): string {
  const [mantissa = '0', exponentText = '0'] = Math.abs(value).toExponential().split('e');
  const digits = mantissa.replace('.', '');
  const exponent = Number(exponentText);
  const sign = value < 0 ? '-' : '';
  if (exponent < -5 || exponent > 15) {
    const rest = digits.length > 1 ? `.${digits.slice(1)}` : '';
    return `${sign}${digits[0]}${rest}e${exponent >= 0 ? '+' : '-'}${Math.abs(exponent)}`;
  }
  const point = exponent + 1; // digits before the decimal point
  if (digits.length <= point) return `${sign}${digits}${'0'.repeat(point - digits.length)}.0`;
  if (point > 0) return `${sign}${digits.slice(0, point)}.${digits.slice(point)}`;
  return `${sign}0.${'0'.repeat(-point)}${digits}`;
}

function formatNumber(value: number): string {
  if (!Number.isFinite(value)) return 'null';
  return isNativeInteger(value) ? String(value) : formatFloat(value);
}

// The native reader turns a lone surrogate into U+FFFD; so does this.
function mendSurrogates(text: string): string {
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

const ONE_LETTER_ESCAPES: Record<string, string> = {
  '"': '\\"',
  '\\': '\\\\',
  '\b': '\\b',
  '\f': '\\f',
  '\n': '\\n',
  '\r': '\\r',
  '\t': '\\t',
};

// Without a surrogate, mending changes nothing and the engine's own quoting writes exactly
// these escapes (the named ones, else \u00 and two lower-case digits): a large canvas has
// tens of thousands of strings, nearly all plain.
const SURROGATE = /[\uD800-\uDFFF]/;

function writeString(text: string): string {
  if (!SURROGATE.test(text)) return JSON.stringify(text);
  const escaped = mendSurrogates(text).replace(/["\\\u0000-\u001f]/g, (c) => {
    return ONE_LETTER_ESCAPES[c] ?? `\\u00${c.charCodeAt(0).toString(16).padStart(2, '0')}`;
  });
  return `"${escaped}"`;
}

// Code point order, which is the byte order of UTF-8 (the default sort
// compares UTF-16 units and puts astral characters before U+E000..U+FFFF).
function compareCodePoints(a: string, b: string): number {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const x = a.codePointAt(i) ?? 0;
    const y = b.codePointAt(j) ?? 0;
    if (x !== y) return x - y;
    i += x > 0xffff ? 2 : 1;
    j += y > 0xffff ? 2 : 1;
  }
  return a.length - i - (b.length - j);
}

function writeValue(value: unknown): string {
  if (value === null || value === undefined) return 'null';
  switch (typeof value) {
    case 'boolean':
      return value ? 'true' : 'false';
    case 'number':
      return formatNumber(value);
    case 'string':
      return writeString(value);
    case 'object':
      break;
    default:
      return 'null';
  }
  if (Array.isArray(value)) return `[${value.map(writeValue).join(',')}]`;
  return writeObject(value as Record<string, unknown>);
}

// Keys without surrogates: the default order of UTF-16 units is then code point order.
function writeObject(value: Record<string, unknown>): string {
  const keys = Object.keys(value);
  if (keys.some((key) => SURROGATE.test(key))) return writeMendedObject(value);
  keys.sort();
  let text = '{';
  for (const key of keys) {
    const member = value[key];
    if (member === undefined) continue;
    if (text.length > 1) text += ',';
    text += `${JSON.stringify(key)}:${writeValue(member)}`;
  }
  return `${text}}`;
}

function writeMendedObject(value: Record<string, unknown>): string {
  const members = Object.entries(value)
    .filter(([, member]) => member !== undefined)
    .map(([key, member]) => [mendSurrogates(key), member] as const)
    .sort(([a], [b]) => compareCodePoints(a, b));
  return `{${members.map(([key, member]) => `${writeString(key)}:${writeValue(member)}`).join(',')}}`;
}

// Compact, object keys in code point order at every level, no blanks.
export function canonicalJson(value: unknown): string {
  return writeValue(value);
}

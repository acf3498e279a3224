// Reading whatever was thrown without throwing again. Anything can arrive here: objects
// without a prototype, a toString that throws, proxies whose traps throw, errors whose
// message is another error. The error screen depends on these helpers, so a second failure
// here would leave the user with a blank page.

// Reads one property; a throwing getter or proxy trap counts as absent.
export function read_field(value: unknown, key: PropertyKey): unknown {
  if ((typeof value !== 'object' && typeof value !== 'function') || value === null) return undefined;
  try {
    return (value as Record<PropertyKey, unknown>)[key];
  } catch {
    return undefined;
  }
}

function is_error(value: unknown): value is Error {
  try {
    return value instanceof Error;
  } catch {
    return false;
  }
}

function text_form(value: unknown): string {
  try {
    const text = String(value);
    return typeof text === 'string' ? text : '';
  } catch {
    // No usable conversion: the tag still says what kind of value it was.
  }
  try {
    return Object.prototype.toString.call(value);
  } catch {
    return '';
  }
}

// An error's message, looking through errors whose message is itself an error, or the text
// form of any other value; empty for null and undefined.
export function thrown_text(value: unknown): string {
  let current = value;
  const seen = new Set<unknown>();
  while (is_error(current) && !seen.has(current)) {
    seen.add(current);
    const message = read_field(current, 'message');
    if (typeof message === 'string') return message;
    if (message === undefined || message === null) return '';
    current = message;
  }
  if (current === null || current === undefined || seen.has(current)) return '';
  return typeof current === 'string' ? current : text_form(current);
}

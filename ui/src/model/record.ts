// The one reader of an untyped object at a boundary (an answer of the core or the service,
// a stored value): its keys, or none when it is not a plain object.

export function as_record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

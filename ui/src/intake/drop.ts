// What the board accepts as a drop: files, or text, links and pictures that the
// drop reader turns into content.

export const DROP_TYPES: readonly string[] = Object.freeze(['files', 'text/html', 'text/uri-list', 'text/plain', 'text/x-moz-url']);

export function hasDroppableData(data: Pick<DataTransfer, 'types'> | null | undefined): boolean {
  if (data == null) return false;
  return Array.from(data.types ?? []).some((type) => DROP_TYPES.includes(type.toLowerCase()));
}

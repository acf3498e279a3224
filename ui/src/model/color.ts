// Colours of items as the board and the snapshot renderer paint them.

const HEX_COLOR = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/;

function clampUnit(value: number): number {
  return Math.min(1, Math.max(0, value));
}

// Only a six-digit colour can take an alpha pair: anything else would turn
// into an invalid CSS colour, so it is passed on as it is.
export function colorWithAlpha(color: string, opacity = 1): string {
  if (color === 'none') return 'transparent';
  if (!HEX_COLOR.test(color)) return color;
  const alpha = Math.round(clampUnit(Number.isNaN(opacity) ? 1 : opacity) * 255);
  return color + alpha.toString(16).padStart(2, '0');
}

function linear(channel: string): number {
  const c = Number.parseInt(channel, 16) / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** Whether dark or light text reads on the colour; none for a see-through or unknown one. */
export function contrastOf(color: string, opacity = 1): 'light' | 'dark' | undefined {
  const match = HEX_COLOR.exec(color);
  if (match === null || !(opacity >= 0.5)) return undefined;
  const luminance = 0.2126 * linear(match[1]!) + 0.7152 * linear(match[2]!) + 0.0722 * linear(match[3]!);
  return luminance > 0.18 ? 'light' : 'dark';
}

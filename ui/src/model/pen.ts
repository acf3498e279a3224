// The pen of the drawing tool, as the preferences keep it.

export interface PenSettings {
  color: string;
  opacity: number;
  width: number;
}

export const PEN_DEFAULT: Readonly<PenSettings> = Object.freeze({ color: '#526fe8', opacity: 1, width: 3 });
export const PEN_WIDTH = Object.freeze({ min: 1, max: 20 });

const PEN_COLOR = /^#[0-9a-fA-F]{6}$/;

export function isValidPen(value: unknown): value is PenSettings {
  if (typeof value !== 'object' || value === null) return false;
  const { color, opacity, width } = value as Record<string, unknown>;
  return (
    typeof color === 'string' &&
    PEN_COLOR.test(color) &&
    typeof opacity === 'number' &&
    Number.isFinite(opacity) &&
    opacity >= 0 &&
    opacity <= 1 &&
    Number.isInteger(width) &&
    (width as number) >= PEN_WIDTH.min &&
    (width as number) <= PEN_WIDTH.max
  );
}

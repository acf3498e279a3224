// Wheel, trackpad and pinch input turned into a zoom factor or a pan.

export type WheelDevice = 'mouse' | 'trackpad';

export interface WheelInput {
  readonly deltaX: number;
  readonly deltaY: number;
  /** 0 pixels, 1 lines, 2 pages (WheelEvent.deltaMode). */
  readonly deltaMode: number;
  readonly ctrlKey: boolean;
  readonly shiftKey: boolean;
  readonly metaKey: boolean;
  readonly timeStamp: number;
}

export type WheelEffect =
  | { readonly kind: 'zoom'; readonly factor: number }
  | { readonly kind: 'pan'; readonly dx: number; readonly dy: number };

const DEVICE_MEMORY_MS = 300;
const LINE_PX = 16;
const PAGE_PX = 800;
const MOUSE_ZOOM_SPEED = 0.0016;
const TRACKPAD_ZOOM_SPEED = 0.01;
// Below this a vertical pixel delta is too fine for a mouse notch.
const TRACKPAD_MAX_STEP = 50;

function unitOf(deltaMode: number): number {
  if (deltaMode === 1) return LINE_PX;
  if (deltaMode === 2) return PAGE_PX;
  return 1;
}

// A device keeps its guess while events keep coming: a trackpad's fling ends
// in steps that look like a mouse's, and a mouse's notch can look fine-grained.
export class WheelDeviceGuess {
  private device: WheelDevice | undefined;
  private last = -Infinity;

  guess(input: WheelInput): WheelDevice {
    const elapsed = input.timeStamp - this.last;
    if (elapsed > DEVICE_MEMORY_MS || elapsed < 0) this.device = undefined;
    this.last = input.timeStamp;
    this.device ??=
      input.deltaMode === 0 &&
      (input.deltaX !== 0 || !Number.isInteger(input.deltaY) || Math.abs(input.deltaY) < TRACKPAD_MAX_STEP)
        ? 'trackpad'
        : 'mouse';
    return this.device;
  }
}

export function wheelEffect(input: WheelInput, device: WheelDevice): WheelEffect {
  const unit = unitOf(input.deltaMode);
  if (input.ctrlKey) {
    const speed = device === 'trackpad' ? TRACKPAD_ZOOM_SPEED : MOUSE_ZOOM_SPEED;
    return { kind: 'zoom', factor: Math.exp(-input.deltaY * unit * speed) };
  }
  if (device === 'trackpad') return { kind: 'pan', dx: input.deltaX * unit, dy: input.deltaY * unit };
  // A mouse with Shift scrolls sideways by the raw count, as pages do.
  if (input.shiftKey && !input.metaKey) return { kind: 'pan', dx: input.deltaY !== 0 ? input.deltaY : input.deltaX, dy: 0 };
  return { kind: 'zoom', factor: Math.exp(-input.deltaY * unit * MOUSE_ZOOM_SPEED) };
}

// The fonts of a selection picture, requested before anything is measured or drawn so that
// the glyphs are there: every character the picture can show, each named once, in the four
// variants its texts use. A body is sampled only as far as its layout reaches, since the
// item's clip hides the rest, however long the text.

import type { CanvasItem, TextRun } from '../model/types.ts';
import { layoutBody, runsPrefix, type CardBody, type MeasureText } from './snapshotLayout.ts';

const FALLBACK_FAMILY = 'Roboto, "Alibaba PuHuiTi", sans-serif';
const SAMPLE_HEAD = '苇匣Aa';
const VARIANTS: readonly string[] = ['', 'bold ', 'italic ', 'italic bold '];
const SAMPLE_SIZE = 16;
/** Code units of a body sampled first; a body that fills more is sampled four times further each time. */
export const FIRST_BODY_SAMPLE = 4096;

export function fontFamilyOf(customProperty: string): string {
  const family = customProperty.trim();
  return family === '' ? FALLBACK_FAMILY : family;
}

/** The characters seen so far, with a table for the common plane. */
export class CharacterSet {
  private readonly basic = new Uint8Array(0x10000);
  private readonly other = new Set<number>();

  /** The characters of `text` not seen before, each once. */
  takeNew(text: string): string {
    let fresh = '';
    for (let i = 0; i < text.length; i += 1) {
      const code = text.codePointAt(i)!;
      if (code > 0xffff) {
        i += 1;
        if (this.other.has(code)) continue;
        this.other.add(code);
      } else {
        if (this.basic[code] === 1) continue;
        this.basic[code] = 1;
      }
      fresh += String.fromCodePoint(code);
    }
    return fresh;
  }
}

export type LoadFace = (face: string, text: string) => Promise<unknown>;

function textOf(runs: readonly TextRun[]): string {
  return runs.map((run) => run.text).join('');
}

export class SnapshotFonts {
  private readonly seen = new CharacterSet();

  constructor(
    private readonly family: string,
    private readonly loadFace: LoadFace,
  ) {}

  /** Requests the characters of `text` not requested before; a face that fails leaves the fallback. */
  async request(text: string): Promise<void> {
    const fresh = this.seen.takeNew(text);
    if (fresh === '') return;
    await Promise.all(VARIANTS.map((variant) => this.loadFace(`${variant}${SAMPLE_SIZE}px ${this.family}`, fresh).catch(() => undefined)));
  }

  /** Loads what `items` and the `bodies` of their cards can show; `measure` is what the painter will measure with. */
  async loadFor(items: readonly CanvasItem[], bodies: Iterable<CardBody>, measure: MeasureText): Promise<void> {
    await this.request(SAMPLE_HEAD + items.map((item) => item.title).join(''));
    for (const body of bodies) await this.loadBody(body, measure);
  }

  // Each round measures only characters whose fonts were requested before it.
  private async loadBody(body: CardBody, measure: MeasureText): Promise<void> {
    for (let units = FIRST_BODY_SAMPLE; ; units *= 4) {
      const head = runsPrefix(body.runs, units);
      await this.request(textOf(head.runs));
      const reachedBottom = layoutBody(head.runs, body.frame, measure, () => undefined);
      if (head.complete || reachedBottom) return;
    }
  }
}

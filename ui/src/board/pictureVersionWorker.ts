// Makes the scaled versions of one picture off the page's thread: one decode,
// then each side resized from the next larger one and encoded. Sides at or
// above the picture's own long side are left out: the file is its own version
// there. A JPEG is decoded already scaled where the browser's image decoder
// can (an eighth of the pixels costs a fraction of a full decode), so a
// version may fall a little short of its side, as the desktop's do.

export interface VersionJob {
  readonly id: number;
  readonly blob: Blob;
  readonly sides: readonly number[];
}

export interface VersionAnswer {
  readonly id: number;
  readonly versions: readonly { readonly side: number; readonly blob: Blob }[];
  readonly error?: string;
}

// A version this much short of its side still covers it.
const ENOUGH = 0.97;

interface Decoded {
  readonly picture: ImageBitmap;
  /** Whether this is the whole picture and shorter than the side asked for. */
  readonly whole: boolean;
}

interface ScaledDecoder {
  decode(): Promise<{ image: VideoFrame }>;
  close(): void;
}
type ScaledDecoderClass = new (init: { data: ReadableStream<Uint8Array>; type: string; desiredWidth: number; desiredHeight: number }) => ScaledDecoder;

async function decodeWithin(decoderClass: ScaledDecoderClass, blob: Blob, box: number): Promise<ImageBitmap> {
  const decoder = new decoderClass({ data: blob.stream(), type: blob.type, desiredWidth: box, desiredHeight: box });
  try {
    const { image } = await decoder.decode();
    try {
      // Upright by the frame's orientation, as the file's EXIF gives it.
      return await createImageBitmap(image);
    } finally {
      image.close();
    }
  } finally {
    decoder.close();
  }
}

/**
 * The picture at least `side` long (or whole when it is not), upright by its EXIF orientation;
 * the first frame of a moving picture.
 */
async function decodeFor(blob: Blob, side: number): Promise<Decoded> {
  const decoderClass = (globalThis as { ImageDecoder?: ScaledDecoderClass }).ImageDecoder;
  if (blob.type !== 'image/jpeg' || decoderClass === undefined) return { picture: await createImageBitmap(blob, { imageOrientation: 'from-image' }), whole: true };
  // The decoder picks the largest eighth of the picture that fits the box: a box twice as large
  // each time until that covers the side, or until it no longer grows (the whole picture).
  let box = Math.ceil(side / ENOUGH);
  let last: ImageBitmap | undefined;
  for (;;) {
    const picture = await decodeWithin(decoderClass, blob, box);
    const long = Math.max(picture.width, picture.height);
    const grew = last === undefined || long > Math.max(last.width, last.height);
    if (!grew) {
      picture.close();
      return { picture: last as ImageBitmap, whole: true };
    }
    last?.close();
    // Covering the side it is made into that version even where it is the whole picture.
    if (long >= side * ENOUGH) return { picture, whole: false };
    last = picture;
    box *= 2;
  }
}

async function resized(source: ImageBitmap, side: number): Promise<ImageBitmap> {
  const longSide = Math.max(source.width, source.height);
  if (longSide <= side) return createImageBitmap(source);
  const scale = side / longSide;
  const width = Math.max(1, Math.round(source.width * scale));
  const height = Math.max(1, Math.round(source.height * scale));
  return createImageBitmap(source, { resizeWidth: width, resizeHeight: height, resizeQuality: 'high' });
}

async function encoded(picture: ImageBitmap, type: string): Promise<Blob> {
  const canvas = new OffscreenCanvas(picture.width, picture.height);
  try {
    canvas.getContext('2d')?.drawImage(picture, 0, 0);
    return await canvas.convertToBlob({ type, quality: 0.85 });
  } finally {
    // Its pixels are not the collector's to weigh: let them go now, not at some later collection.
    canvas.width = 0;
    canvas.height = 0;
  }
}

async function makeVersions(job: VersionJob): Promise<VersionAnswer> {
  const sides = [...job.sides].sort((a, b) => b - a);
  const largest = sides[0];
  if (largest === undefined) return { id: job.id, versions: [] };
  const { picture, whole } = await decodeFor(job.blob, largest);
  // Photographs stay JPEG, much the quicker to encode; anything that may hold transparency keeps it in WebP.
  const type = job.blob.type === 'image/jpeg' ? 'image/jpeg' : 'image/webp';
  const versions: { side: number; blob: Blob }[] = [];
  let source = picture;
  try {
    for (const side of sides) {
      if (whole && side >= Math.max(picture.width, picture.height)) continue;
      const next = await resized(source, side);
      if (source !== picture) source.close();
      source = next;
      versions.push({ side, blob: await encoded(source, type) });
    }
    return { id: job.id, versions: versions.reverse() };
  } finally {
    if (source !== picture) source.close();
    picture.close();
  }
}

const scope = globalThis as unknown as {
  onmessage: ((event: MessageEvent<VersionJob>) => void) | null;
  postMessage: (answer: VersionAnswer) => void;
};

scope.onmessage = (event) => {
  const job = event.data;
  makeVersions(job).then(
    (answer) => scope.postMessage(answer),
    (error: unknown) => scope.postMessage({ id: job.id, versions: [], error: String(error) }),
  );
};

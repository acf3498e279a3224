// Makes the scaled versions of one picture off the page's thread: one decode,
// then each side resized by createImageBitmap and encoded. Sides at or above
// the picture's own long side are left out: the file is its own version there.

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

async function makeVersions(job: VersionJob): Promise<VersionAnswer> {
  // The first frame of a moving picture, upright by its EXIF orientation.
  const picture = await createImageBitmap(job.blob, { imageOrientation: 'from-image' });
  try {
    const longSide = Math.max(picture.width, picture.height);
    const versions: { side: number; blob: Blob }[] = [];
    for (const side of job.sides) {
      if (side >= longSide) continue;
      const scale = side / longSide;
      const width = Math.max(1, Math.round(picture.width * scale));
      const height = Math.max(1, Math.round(picture.height * scale));
      const resized = await createImageBitmap(picture, { resizeWidth: width, resizeHeight: height, resizeQuality: 'high' });
      const canvas = new OffscreenCanvas(width, height);
      canvas.getContext('2d')?.drawImage(resized, 0, 0);
      resized.close();
      // Photographs stay JPEG, much the quicker to encode; anything that may hold transparency keeps it in WebP.
      const type = job.blob.type === 'image/jpeg' ? 'image/jpeg' : 'image/webp';
      versions.push({ side, blob: await canvas.convertToBlob({ type, quality: 0.85 }) });
    }
    return { id: job.id, versions };
  } finally {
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

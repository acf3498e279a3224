// Hashes a received part off the page's thread: the browser computes a digest on the thread
// that asks, and a canvas's media would otherwise hold the page for the whole of their hashing.

import { sha256_hex } from '../sha256';

export interface PartDigestJob {
  readonly id: number;
  readonly part: Blob;
}

export type PartDigestAnswer = { readonly id: number; readonly sha256: string } | { readonly id: number; readonly error: string };

self.onmessage = async (event: MessageEvent<PartDigestJob>) => {
  const { id, part } = event.data;
  let answer: PartDigestAnswer;
  try {
    answer = { id, sha256: await sha256_hex(await part.arrayBuffer()) };
  } catch (error) {
    answer = { id, error: error instanceof Error ? error.message : String(error) };
  }
  self.postMessage(answer);
};

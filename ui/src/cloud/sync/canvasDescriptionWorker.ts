// Describes a received canvas off the page's thread: the canonical text, fingerprint and size of
// a canvas of thousands of items would otherwise hold the page for about a second.

import { describe_cloud_canvas } from '../canvasDescription';

export interface DescriptionJob {
  readonly id: number;
  readonly project: unknown;
}

// The page keeps its own project: only the measures come back, not a copy to decode again.
export type DescriptionAnswer =
  | { readonly id: number; readonly contentFingerprint: string; readonly serializedBytes: number }
  | { readonly id: number; readonly error: string };

self.onmessage = async (event: MessageEvent<DescriptionJob>) => {
  const { id, project } = event.data;
  let answer: DescriptionAnswer;
  try {
    const { contentFingerprint, serializedBytes } = await describe_cloud_canvas(project);
    answer = { id, contentFingerprint, serializedBytes };
  } catch (error) {
    answer = { id, error: error instanceof Error ? error.message : String(error) };
  }
  self.postMessage(answer);
};

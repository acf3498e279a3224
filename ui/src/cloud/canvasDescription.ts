// A canvas as the outbox describes it: a plain copy, its content fingerprint and the UTF-8
// size of its JSON text. Without page imports, so a worker can describe with it.

import { isValidProject } from '../model/document';
import { utf8Length } from '../model/textLimits';
import type { Project } from '../model/types';
import { contentFingerprint } from './fingerprint';
import type { DescriptionSnapshot } from './sync/records';

export const DESCRIPTION_LIMIT_BYTES = 8_388_608;

export async function describe_cloud_canvas(project: unknown): Promise<DescriptionSnapshot> {
  if (!isValidProject(project)) throw new Error('Invalid cloud canvas content');
  const text = JSON.stringify(project);
  const serializedBytes = utf8Length(text);
  if (serializedBytes > DESCRIPTION_LIMIT_BYTES) throw new Error('Cloud canvas description exceeds the size limit');
  const copy = JSON.parse(text) as Project;
  return { project: copy, contentFingerprint: await contentFingerprint(copy as unknown as Record<string, unknown>), serializedBytes };
}

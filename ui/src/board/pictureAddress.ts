// The address a picture is shown from for a chosen version: the host's own
// version address on the desktop, one made in the page in the web edition
// (none while it is being made), or the file.

import { hostVersionAddress, type PictureChoice } from './pictureVersions.ts';
import { webVersionAddress } from './webPictureVersions.ts';

export function pictureAddress(assetId: string, file: string, choice: PictureChoice): string | undefined {
  if (choice === 'full') return file;
  if (file.startsWith('asset://') || file.startsWith('cloudasset://')) return hostVersionAddress(file, choice);
  if (file.startsWith('blob:')) return webVersionAddress(assetId, file, choice);
  return file;
}

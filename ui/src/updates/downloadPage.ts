// The website's download section, which a release read from the website points to.

import { open_external_url } from '../frame/openExternal';
import { WEBSITE } from './releasePage';

export function openDownloadPage(root: string = WEBSITE.root): Promise<void> {
  return open_external_url(`${root.endsWith('/') ? root : `${root}/`}#download`);
}

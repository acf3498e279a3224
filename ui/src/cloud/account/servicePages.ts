// The cloud service's own pages (sign-up, recovery, the account's devices), opened in the
// system browser on the desktop and in a new tab in the web edition.

import { IS_DESKTOP } from '../../frame/bridge/transport';
import { current_ui_language, type UiLanguage } from '../../frame/i18n/language';
import { open_external_url } from '../../frame/openExternal';
import { hostInfo } from '../../host/runtime';

// Each page is asked for in the interface's language; the service shows it in that one.
export function sign_in_page(language: UiLanguage = current_ui_language()): string {
  return `/auth?lang=${encodeURIComponent(language)}`;
}

export function sign_up_page(language: UiLanguage = current_ui_language()): string {
  return `/auth?mode=signup&lang=${encodeURIComponent(language)}`;
}

export function recovery_page(language: UiLanguage = current_ui_language()): string {
  return `/auth?mode=recovery&lang=${encodeURIComponent(language)}`;
}

export function devices_page(language: UiLanguage): string {
  return `/account?lang=${encodeURIComponent(language)}#devices`;
}

// The desktop knows the origin from the core's configuration; the web edition is served by
// the service itself.
export function cloud_service_origin(): string | null {
  if (IS_DESKTOP) return hostInfo?.cloudOrigin ?? null;
  return typeof location === 'object' ? location.origin : null;
}

export async function open_service_page(path: string, origin: string | null = cloud_service_origin()): Promise<void> {
  if (origin === null) throw new Error('Cloud is unavailable');
  await open_external_url(`${origin}${path}`);
}

export function open_devices_page(language: UiLanguage = current_ui_language()): Promise<void> {
  return open_service_page(devices_page(language));
}

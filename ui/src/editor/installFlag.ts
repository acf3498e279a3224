// Whether an update is being installed: the main view takes no collector drop meanwhile. The
// updater sets it; until it does, nothing is ever installing.

let installing = false;

export function update_installing(): boolean {
  return installing;
}

export function set_update_installing(value: boolean): void {
  installing = value;
}

// The main view as its own chunk: the account gate mounts it once someone may edit, so the
// editor's code loads only then — the intake operations it calls included, which the
// collector and the other start-up views never need.

import { lazy } from 'react';

let intake: Promise<void> | null = null;

function install_intake(): Promise<void> {
  intake ??= import('../intake/installIntake').then((module) => {
    module.installIntakeOperations();
  });
  return intake;
}

let mainView: Promise<typeof import('./MainView')> | null = null;

// The gate starts this as soon as it knows its outcome, so the code is there (or on its way)
// by the time the main view mounts.
export function load_main_view(): Promise<typeof import('./MainView')> {
  mainView ??= Promise.all([import('./MainView'), install_intake()]).then(([module]) => module);
  return mainView;
}

export const MainView = lazy(load_main_view);

// The editor shell alone, for the harness's shell page.
export const App = lazy(async () => {
  const [shell] = await Promise.all([import('./EditorShell'), install_intake()]);
  return shell;
});

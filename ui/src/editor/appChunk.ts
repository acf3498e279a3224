// The main view as its own chunk: the account gate mounts it once someone may edit, so the
// editor's code loads only then — the intake operations it calls included, which the
// collector and the other start-up views never need.

import { lazy } from 'react';

export const App = lazy(async () => {
  const [shell, intake] = await Promise.all([import('./EditorShell'), import('../intake/installIntake')]);
  intake.installIntakeOperations();
  return shell;
});

// The main view as its own chunk: the account gate mounts it once someone may edit, so the
// editor's code loads only then.

import { lazy } from 'react';

export const App = lazy(() => import('./EditorShell'));

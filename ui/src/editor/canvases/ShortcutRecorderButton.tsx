// The button that records the immersive-mode shortcut.

import { useState } from 'react';
import { translate } from '../../frame/i18n/translate';
import { formatShortcut } from '../../model/shortcuts';
import { recorderStep, SHORTCUT_CONFLICT } from './shortcutRecorder';

export interface ShortcutRecorderButtonProps {
  readonly shortcut: string;
  readonly onChange: (shortcut: string) => void;
  readonly onError: (message: string | null) => void;
}

export function ShortcutRecorderButton({ shortcut, onChange, onError }: ShortcutRecorderButtonProps) {
  const [recording, setRecording] = useState(false);
  return (
    <button
      type="button"
      className="shortcut-recorder"
      aria-label={translate('沉浸模式快捷键')}
      data-shortcut-recording={recording ? 'true' : undefined}
      onClick={() => setRecording(true)}
      onBlur={() => setRecording(false)}
      onKeyDown={(event) => {
        if (!recording) return;
        const step = recorderStep(event.nativeEvent);
        switch (step.kind) {
          case 'leave':
            setRecording(false);
            return;
          case 'cancel':
            event.preventDefault();
            setRecording(false);
            onError(null);
            return;
          case 'ignore':
            return;
          case 'keep':
            event.preventDefault();
            return;
          case 'conflict':
            event.preventDefault();
            onError(SHORTCUT_CONFLICT);
            return;
          case 'store':
            event.preventDefault();
            onError(null);
            onChange(step.shortcut);
            setRecording(false);
        }
      }}
    >
      {recording ? translate('按下快捷键…') : formatShortcut(shortcut)}
    </button>
  );
}

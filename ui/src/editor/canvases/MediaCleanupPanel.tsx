// The end of the desktop's older-canvas page: the media library's size, what of it no canvas or
// backup needs any more, and the permanent removal of those files after a confirmation.

import { useEffect, useRef, useState } from 'react';
import { format_size } from '../../cloud/account/accountFormat';
import { use_ui_language } from '../../frame/i18n/language';
import { translate } from '../../frame/i18n/translate';
import type { MediaCleanup, MediaUsage } from '../../storage/mediaUsage';
import { CanvasConfirmDialog } from './CanvasConfirmDialog';

export interface MediaCleanupPanelProps {
  /** Read when the panel asks, so that it holds what the editor holds then. */
  readonly keep: () => readonly string[];
  readonly usage: (keep: readonly string[]) => Promise<MediaUsage>;
  readonly remove: (keep: readonly string[]) => Promise<MediaCleanup>;
  readonly reason: (error: unknown) => string;
}

export function cleanupReport(cleanup: MediaCleanup): string {
  const size = format_size(cleanup.removedBytes);
  return cleanup.failedFiles > 0
    ? translate('已释放 {size}，{count} 个文件未能删除。', { size, count: cleanup.failedFiles })
    : translate('已释放 {size}。', { size });
}

export function MediaCleanupPanel({ keep, usage, remove, reason }: MediaCleanupPanelProps) {
  use_ui_language();
  const [shown, setShown] = useState<MediaUsage | null>(null);
  const [statusLine, setStatusLine] = useState('');
  const [working, setWorking] = useState(true);
  const [confirming, setConfirming] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    usage(keep())
      .then((answer) => alive.current && setShown(answer))
      .catch((error: unknown) => alive.current && setStatusLine(reason(error)))
      .finally(() => alive.current && setWorking(false));
    return () => {
      alive.current = false;
    };
    // Measured once per visit of the page.
  }, []);

  const free = async () => {
    setWorking(true);
    setStatusLine('');
    try {
      const cleanup = await remove(keep());
      if (!alive.current) return;
      setShown(cleanup.usage);
      setStatusLine(cleanupReport(cleanup));
    } catch (error) {
      if (alive.current) setStatusLine(reason(error));
    } finally {
      if (alive.current) setWorking(false);
    }
  };

  return (
    <section className="media-cleanup" aria-label={translate('释放空间')}>
      {shown !== null && (
        <>
          <p>{translate('素材库 {size}', { size: format_size(shown.totalBytes) })}</p>
          <p>
            {shown.unusedFiles > 0
              ? translate('{count} 个文件（{size}）已不在任何画布或备份中', {
                  count: shown.unusedFiles,
                  size: format_size(shown.unusedBytes),
                })
              : translate('没有可释放的素材')}
          </p>
        </>
      )}
      <button type="button" disabled={working || shown === null || shown.unusedFiles === 0} onClick={() => setConfirming(true)}>
        {translate('释放空间')}
      </button>
      {statusLine && <p role="status">{statusLine}</p>}
      {confirming && (
        <CanvasConfirmDialog
          title={translate('确认释放空间')}
          question={<p>{translate('永久删除这些文件？此操作无法撤销。')}</p>}
          confirmLabel={translate('释放空间')}
          onConfirm={free}
          onClose={() => setConfirming(false)}
        />
      )}
    </section>
  );
}

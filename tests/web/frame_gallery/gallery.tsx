// A test-only page: the frame's pieces in whatever language the stored preference names,
// chosen by ?view=frame|dialog|error. Built by the browser suite, never shipped.

import './desktop_flag';
import '../../../ui/src/frame/fonts.css';
import '../../../ui/src/frame/base.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppErrorBoundary } from '../../../ui/src/frame/AppErrorBoundary';
import { set_host_transport } from '../../../ui/src/frame/bridge/transport';
import { translate } from '../../../ui/src/frame/i18n/translate';
import { Modal } from '../../../ui/src/frame/Modal';
import PendingView from '../../../ui/src/frame/PendingView';
import { fake_host } from '../../../ui/src/frame/testing/fakeHost';

set_host_transport(fake_host());

function Failing(): never {
  // A core sentence with a nested detail, so the error screen shows a translated message.
  throw new Error('后台存储任务失败：无法写入素材：disk full');
}

function Dialog() {
  return (
    <Modal title={translate('确认释放空间')} onClose={() => {}}>
      <p style={{ padding: '0 20px' }}>{translate('永久删除这些文件？此操作无法撤销。')}</p>
      <div className="modal-footer">
        <button type="button">{translate('取消')}</button>
        <button type="button" className="primary-button">
          {translate('释放空间')}
        </button>
      </div>
    </Modal>
  );
}

const view = new URLSearchParams(location.search).get('view');
createRoot(document.getElementById('root') as HTMLElement).render(
  <StrictMode>
    <AppErrorBoundary reload={() => {}}>
      <PendingView windowBar />
      {view === 'dialog' && <Dialog />}
      {view === 'error' && <Failing />}
    </AppErrorBoundary>
  </StrictMode>,
);

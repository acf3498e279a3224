// The registry of test pages: a name for the query parameter "page" and the component it
// mounts. Add a page here to make it reachable at /harness/?page=<name>.

import type { ComponentType } from 'react';
import { DesktopWindowBar } from '../src/frame/DesktopWindowBar';
import { UI_LANGUAGES } from '../src/frame/i18n/language';
import { translate } from '../src/frame/i18n/translate';
import { Modal } from '../src/frame/Modal';
import { use_preferences } from '../src/frame/preferences';
import { AccountDialogPage } from './accountDialogPage';
import { BoardPage } from './boardPage';
import { CanvasListPage } from './canvasListPage';
import { CloudApiPage } from './cloudApiPage';
import { CloudCopyPage } from './cloudCopyPage';
import { DesktopCopyPage } from './desktopCopyPage';
import { EditorPage } from './editorPage';
import { MenusPage } from './menusPage';
import { IntakePage } from './intakePage';
import { OriginalsPage } from './originalsPage';
import { PackagesPage } from './packagesPage';
import { PagePreviewPage } from './pagePreviewPage';
import { ItemEditorPage } from './itemEditorPage';
import { LivePage } from './livePage';
import { RichTextPage } from './richTextPage';
import { SnapshotPage } from './snapshotPage';
import { ShellPage } from './shellPage';
import { SyncPage } from './syncPage';
import { WorkspacePage } from './workspacePage';

// A settings-shaped dialog: the language choice sits inside the open dialog and goes through
// the preferences, as the settings dialog's does.
function ModalPage() {
  const { preferences, updatePreferences } = use_preferences();
  return (
    <Modal title={translate('设置')} onClose={() => undefined}>
      <label>
        {translate('语言')}
        <select
          data-testid="language"
          value={preferences.language}
          onChange={(event) => {
            const value = event.target.value;
            const language = UI_LANGUAGES.find((candidate) => candidate === value);
            if (language) updatePreferences({ language });
          }}
        >
          <option value="zh-CN">简体中文</option>
          <option value="zh-TW">繁體中文</option>
          <option value="en">English</option>
        </select>
      </label>
      <div className="modal-footer">
        <button type="button" className="primary-button">
          {translate('完成')}
        </button>
      </div>
    </Modal>
  );
}

function WindowBarPage() {
  return <DesktopWindowBar onError={(message) => console.error('Plumweft window bar:', message)} />;
}

export const HARNESS_PAGES: Readonly<Record<string, ComponentType>> = {
  modal: ModalPage,
  'window-bar': WindowBarPage,
  'cloud-api': CloudApiPage,
  workspace: WorkspacePage,
  editor: EditorPage,
  sync: SyncPage,
  board: BoardPage,
  'canvas-list': CanvasListPage,
  menus: MenusPage,
  'cloud-copy': CloudCopyPage,
  'item-editor': ItemEditorPage,
  'rich-text': RichTextPage,
  snapshot: SnapshotPage,
  shell: ShellPage,
  'desktop-copy': DesktopCopyPage,
  intake: IntakePage,
  originals: OriginalsPage,
  packages: PackagesPage,
  'account-dialog': AccountDialogPage,
  'page-preview': PagePreviewPage,
  live: LivePage,
};

export function PageIndex() {
  return (
    <ul data-testid="harness-index">
      {Object.keys(HARNESS_PAGES).map((name) => (
        <li key={name}>
          <a href={`?page=${name}`}>{name}</a>
        </li>
      ))}
    </ul>
  );
}

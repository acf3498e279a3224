// "使用帮助": how to collect, where canvases are kept, the canvas shortcuts, and feedback.

import { useState } from 'react';
import type { FeedbackInput } from '../cloud/feedback';
import { FeedbackDialog } from '../feedback/FeedbackDialog';
import { Modal } from '../frame/Modal';
import { translate } from '../frame/i18n/translate';
import { formatShortcut } from '../model/shortcuts';
import './editorControls.css';

export interface HelpSheetProps {
  readonly desktop: boolean;
  readonly immersiveShortcut: string;
  /** Closes the sheet's owner state; the sheet calls it before pasting. */
  readonly onClose: () => void;
  readonly onCollectClipboard: () => void;
  /** Whether the feedback section is offered (the cloud service is usable). */
  readonly feedbackAvailable: boolean;
  /** The feedback dialog's sender; its own default in the product. */
  readonly submitFeedback?: (input: FeedbackInput) => Promise<void>;
}

export interface HelpRow {
  readonly label: string;
  readonly keys: string;
}

export function helpRows(desktop: boolean, immersiveShortcut: string): HelpRow[] {
  const rows: HelpRow[] = [{ label: translate('沉浸模式'), keys: formatShortcut(immersiveShortcut) }];
  if (desktop) rows.push({ label: translate('沉浸时移动窗口'), keys: translate('直接拖动') });
  rows.push(
    { label: translate('平移画布'), keys: translate('空格 + 拖动 / 鼠标中键') },
    { label: translate('缩放画布'), keys: translate('滚轮 / 触控板') },
    { label: translate('选择 / 手形工具'), keys: 'V / H' },
    { label: translate('多选'), keys: translate('Shift + 点击 / 空白处框选') },
    { label: translate('文字 / 矩形 / 箭头'), keys: 'T / R / A' },
    { label: translate('适应画布'), keys: 'F' },
    { label: translate('编组 / 取消编组'), keys: `${formatShortcut('Mod+G')} / Shift + G` },
    { label: translate('等比例缩放'), keys: translate('Shift + 拖动角点') },
    { label: translate('撤销 / 重做'), keys: `${formatShortcut('Mod+Z')} / Shift + Z` },
    { label: translate('复制所选'), keys: formatShortcut('Mod+C') },
    { label: translate('粘贴'), keys: formatShortcut('Mod+V') },
    { label: translate('创建副本'), keys: formatShortcut('Mod+D') },
    { label: translate('删除所选 / 取消选择'), keys: 'Delete / Esc' },
    { label: translate('立即保存'), keys: formatShortcut('Mod+S') },
  );
  return rows;
}

export function HelpSheet({ desktop, immersiveShortcut, onClose, onCollectClipboard, feedbackAvailable, submitFeedback }: HelpSheetProps) {
  // The feedback dialog takes the sheet's place rather than stacking on it, so one Escape
  // closes one dialog; closing it brings the sheet back.
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  if (feedbackOpen) return <FeedbackDialog onClose={() => setFeedbackOpen(false)} submit={submitFeedback} />;
  const storageNote = desktop
    ? translate('画布保存在你的云端账号，并缓存在这台设备，离线时也能继续编辑。也可以导出画布包。')
    : translate('网页版仅使用云画布。内容会同步到你的账号，也可以导出画布包。');
  return (
    <Modal title={translate('使用帮助')} wide onClose={onClose} className="help-sheet">
      <section>
        <h3>{translate('收集与保存')}</h3>
        <p>{translate('可拖入或粘贴图片、视频、音频文件，也可以粘贴文字、截图和网址。')}</p>
        <p>{storageNote}</p>
        <button
          type="button"
          onClick={() => {
            onClose();
            onCollectClipboard();
          }}
        >
          {translate('从剪贴板收集')}
        </button>
      </section>
      <section>
        <h3>{translate('画布快捷键')}</h3>
        <table>
          <tbody>
            {helpRows(desktop, immersiveShortcut).map((row) => (
              <tr key={row.label}>
                <td>{row.label}</td>
                <td>
                  <kbd>{row.keys}</kbd>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </section>
      {feedbackAvailable && (
        <section>
          <h3>{translate('意见与建议')}</h3>
          <p>{translate('有想法或遇到问题，告诉我们。')}</p>
          <button type="button" onClick={() => setFeedbackOpen(true)}>
            {translate('提建议')}
          </button>
        </section>
      )}
      <p className="help-note">{translate('网页以链接保存；音视频播放取决于系统支持的编码。')}</p>
      <div className="help-actions">
        <button type="button" className="primary-button" onClick={onClose}>
          {translate('完成')}
        </button>
      </div>
    </Modal>
  );
}

// Canvases others shared and this account edited: opened in the browser on their share
// link, or left after a confirmation. The settings' canvas management lists them with their
// owner and date; the sidebar's group (in the editor) shares the leaving through the hook.

import { useState, type ReactNode } from 'react';
import { current_ui_language } from '../../frame/i18n/language';
import { translate } from '../../frame/i18n/translate';
import { Modal } from '../../frame/Modal';
import type { Collaboration } from '../accountAnswers';

export const COLLABORATION_TEXTS = {
  group: '合作画布',
  note: '别人分享给你、你编辑过的画布。它们属于分享者，不占用你的云画布数量和空间。',
  unnamed: '未命名画布',
  sharedBy: '{owner} 分享',
  sharedByOn: '{owner} 分享 · {date} 更新',
  openInBrowser: '在浏览器中打开',
  open: '打开',
  leave: '退出合作',
  cancel: '取消',
  confirm: '退出「{name}」的合作？它会从你的合作画布里移除，你也不能再编辑它；需要 {owner} 重新邀请才能回来。',
  left: '已退出「{name}」的合作。',
  leaveFailed: '未能退出合作，请检查网络后重试。',
} as const;

const T = COLLABORATION_TEXTS;

export function collaboration_name(entry: Collaboration): string {
  return entry.name === '' ? translate(T.unnamed) : entry.name;
}

export function shared_by(entry: Collaboration): string {
  return translate(T.sharedBy, { owner: entry.ownerName });
}

export interface LeaveInputs {
  readonly online: boolean;
  leave(collaboration: Collaboration): Promise<void>;
  notify(message: string, error: boolean): void;
}

export interface LeaveOptions {
  /** Asked in a dialog of its own; inside another dialog it is asked in place. */
  readonly modal?: boolean;
}

export interface LeaveFlow {
  ask(entry: Collaboration): void;
  /** The confirmation while one is asked, else null. */
  readonly question: ReactNode;
}

export function use_collaboration_leave({ online, leave, notify }: LeaveInputs, { modal = false }: LeaveOptions = {}): LeaveFlow {
  const [asking, setAsking] = useState<Collaboration | null>(null);
  const [leaving, setLeaving] = useState(false);

  const confirm = async (entry: Collaboration) => {
    setLeaving(true);
    try {
      await leave(entry);
      notify(translate(T.left, { name: collaboration_name(entry) }), false);
    } catch {
      notify(translate(T.leaveFailed), true);
    } finally {
      setLeaving(false);
      setAsking(null);
    }
  };

  if (asking === null) return { ask: setAsking, question: null };
  const text = <p>{translate(T.confirm, { name: collaboration_name(asking), owner: asking.ownerName })}</p>;
  const buttons = (
      <div className={modal ? 'modal-footer' : 'collaboration-confirm-buttons'}>
        <button type="button" disabled={leaving} onClick={() => setAsking(null)}>
          {translate(T.cancel)}
        </button>
        <button type="button" className="danger" disabled={leaving || !online} onClick={() => void confirm(asking)}>
          {translate(T.leave)}
        </button>
      </div>
  );
  const question = modal ? (
    <Modal title={translate(T.leave)} onClose={() => setAsking(null)} dismissible={!leaving}>
      <div className="canvas-confirm-body">{text}</div>
      {buttons}
    </Modal>
  ) : (
    <div role="alertdialog" aria-label={translate(T.leave)} className="collaboration-confirm">
      {text}
      {buttons}
    </div>
  );
  return { ask: setAsking, question };
}

function local_date(seconds: number): string {
  return new Intl.DateTimeFormat(current_ui_language(), { dateStyle: 'medium' }).format(new Date(seconds * 1000));
}

export interface CollaborationListProps extends LeaveInputs {
  readonly collaborations: readonly Collaboration[];
  readonly busy: boolean;
  openLink(token: string): void;
}

// The list of the settings' canvas management page.
export function CollaborationList({ collaborations, busy, online, openLink, leave, notify }: CollaborationListProps) {
  const flow = use_collaboration_leave({ online, leave, notify });
  if (collaborations.length === 0) return null;
  const idle = !busy && online;
  return (
    <section className="collaborations" aria-label={translate(T.group)}>
      <h3>{translate(T.group)}</h3>
      <p className="collaborations-note">{translate(T.note)}</p>
      <ul>
        {collaborations.map((entry) => (
          <li key={entry.token}>
            <div className="collaboration-text">
              <span className="collaboration-name">{collaboration_name(entry)}</span>
              <small>{translate(T.sharedByOn, { owner: entry.ownerName, date: local_date(entry.updatedAt) })}</small>
            </div>
            <button type="button" disabled={!idle} onClick={() => openLink(entry.token)}>
              {translate(T.open)}
            </button>
            <button type="button" disabled={!idle} onClick={() => flow.ask(entry)}>
              {translate(T.leave)}
            </button>
          </li>
        ))}
      </ul>
      {flow.question}
    </section>
  );
}

// Canvases others shared and this account edited: opened in the browser on their share
// link, or left after a confirmation.

import { useState } from 'react';
import { translate } from '../../frame/i18n/translate';
import type { Collaboration } from '../accountAnswers';

export const COLLABORATION_TEXTS = {
  group: '合作画布',
  unnamed: '未命名画布',
  sharedBy: '{owner} 分享',
  openInBrowser: '在浏览器中打开',
  open: '打开',
  leave: '退出合作',
  cancel: '取消',
  confirm: '退出「{name}」的合作？它会从你的合作画布里移除，你也不能再编辑它；需要 {owner} 重新邀请才能回来。',
  left: '已退出「{name}」的合作。',
  leaveFailed: '未能退出合作，请检查网络后重试。',
} as const;

const T = COLLABORATION_TEXTS;

function fill(text: string, values: Record<string, string>): string {
  return text.replace(/\{(\w+)\}/g, (whole, key: string) => values[key] ?? whole);
}

export interface CollaborationListProps {
  readonly collaborations: readonly Collaboration[];
  readonly desktop: boolean;
  readonly online: boolean;
  openLink(token: string): void;
  leave(collaboration: Collaboration): Promise<void>;
  notify(message: string, error: boolean): void;
}

export function CollaborationList({ collaborations, desktop, online, openLink, leave, notify }: CollaborationListProps) {
  const [asking, setAsking] = useState<Collaboration | null>(null);
  const [leaving, setLeaving] = useState(false);
  if (collaborations.length === 0) return null;
  const nameOf = (entry: Collaboration) => (entry.name === '' ? translate(T.unnamed) : entry.name);

  const confirm = async (entry: Collaboration) => {
    setLeaving(true);
    try {
      await leave(entry);
      notify(fill(translate(T.left), { name: nameOf(entry) }), false);
    } catch {
      notify(translate(T.leaveFailed), true);
    } finally {
      setLeaving(false);
      setAsking(null);
    }
  };

  return (
    <section className="collaborations" aria-label={translate(T.group)}>
      <h3>{translate(T.group)}</h3>
      <ul>
        {collaborations.map((entry) => (
          <li key={entry.token}>
            <button type="button" className="collaboration-open" title={fill(translate(T.sharedBy), { owner: entry.ownerName })} onClick={() => openLink(entry.token)}>
              <span>{nameOf(entry)}</span>
              <small>{entry.ownerName}</small>
            </button>
            <button type="button" aria-label={`${translate(desktop ? T.openInBrowser : T.open)} ${nameOf(entry)}`} onClick={() => openLink(entry.token)}>
              {translate(desktop ? T.openInBrowser : T.open)}
            </button>
            <button type="button" disabled={!online || leaving} onClick={() => setAsking(entry)}>
              {translate(T.leave)}
            </button>
          </li>
        ))}
      </ul>
      {asking && (
        <div role="alertdialog" aria-modal="true" className="dialog">
          <p>{fill(translate(T.confirm), { name: nameOf(asking), owner: asking.ownerName })}</p>
          <button type="button" disabled={leaving} onClick={() => setAsking(null)}>
            {translate(T.cancel)}
          </button>
          <button type="button" disabled={leaving || !online} onClick={() => void confirm(asking)}>
            {translate(T.leave)}
          </button>
        </div>
      )}
    </section>
  );
}

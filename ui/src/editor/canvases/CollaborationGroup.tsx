// The sidebar's group of canvases others shared: a click opens the share link, the row's menu
// opens it too or leaves the collaboration after the shared confirmation.

import { useState } from 'react';
import { translate } from '../../frame/i18n/translate';
import type { Collaboration } from '../../cloud/accountAnswers';
import { COLLABORATION_TEXTS as T, collaboration_name, shared_by, use_collaboration_leave, type LeaveInputs } from '../../cloud/sharing/CollaborationList';
import { ContextMenu, type ContextMenuEntry } from '../ContextMenu';

export interface CollaborationGroupProps extends LeaveInputs {
  readonly collaborations: readonly Collaboration[];
  readonly desktop: boolean;
  openLink(token: string): void;
}

export function collaboration_menu(entry: Collaboration, props: Pick<CollaborationGroupProps, 'desktop' | 'online' | 'openLink'>, ask: (entry: Collaboration) => void): ContextMenuEntry[] {
  return [
    { label: translate(props.desktop ? T.openInBrowser : T.open), run: () => props.openLink(entry.token) },
    { label: translate(T.leave), danger: true, disabled: !props.online, run: () => ask(entry) },
  ];
}

export function CollaborationGroup(props: CollaborationGroupProps) {
  const { collaborations, openLink } = props;
  const flow = use_collaboration_leave(props, { modal: true });
  const [menu, setMenu] = useState<{ entry: Collaboration; x: number; y: number } | null>(null);
  if (collaborations.length === 0) return null;
  return (
    <section className="canvas-collaborations" aria-label={translate(T.group)}>
      <h2>{translate(T.group)}</h2>
      <div role="list">
        {collaborations.map((entry) => (
          <div role="listitem" key={entry.token}>
            <button
              type="button"
              className="canvas-row collaboration-row"
              title={shared_by(entry)}
              onClick={() => openLink(entry.token)}
              onContextMenu={(event) => {
                event.preventDefault();
                setMenu({ entry, x: event.clientX, y: event.clientY });
              }}
            >
              <span className="canvas-row-title">{collaboration_name(entry)}</span>
              <span className="collaboration-owner">{entry.ownerName}</span>
            </button>
          </div>
        ))}
      </div>
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          label={collaboration_name(menu.entry)}
          entries={collaboration_menu(menu.entry, props, flow.ask)}
          onClose={() => setMenu(null)}
        />
      )}
      {flow.question}
    </section>
  );
}

import type { ReactNode, SyntheticEvent } from 'react';
import { is_known_message, translate } from './translate';

export interface TechnicalDetailProps {
  detail?: string | null;
  children?: ReactNode;
  onOpen?: () => void;
}

// The raw failure text, folded away under a summary the user may open.
export function TechnicalDetail({ detail, children, onOpen }: TechnicalDetailProps) {
  if (!detail && (children === undefined || children === null || children === false)) return null;
  const toggled = (event: SyntheticEvent<HTMLDetailsElement>) => {
    if (event.currentTarget.open) onOpen?.();
  };
  return (
    <details className="technical-detail" onToggle={toggled}>
      <summary>{translate('技术细节')}</summary>
      {detail ? is_known_message(detail) ? <p>{translate(detail)}</p> : <code>{detail}</code> : null}
      {children}
    </details>
  );
}

import type { ReactNode, SyntheticEvent } from 'react';
import { use_ui_language } from './language';
import { is_known_message, translate, translate_backend_error } from './translate';

// A detail may be an interface text or a sentence of the core; each has its own table.
function translated_detail(detail: string): string {
  const shown = translate(detail);
  return shown !== detail ? shown : translate_backend_error(detail);
}

export interface TechnicalDetailProps {
  detail?: string | null;
  children?: ReactNode;
  onOpen?: () => void;
}

// The raw failure text, folded away under a summary the user may open.
export function TechnicalDetail({ detail, children, onOpen }: TechnicalDetailProps) {
  use_ui_language();
  if (!detail && (children === undefined || children === null || children === false)) return null;
  const toggled = (event: SyntheticEvent<HTMLDetailsElement>) => {
    if (event.currentTarget.open) onOpen?.();
  };
  return (
    <details className="technical-detail" onToggle={toggled}>
      <summary>{translate('技术细节')}</summary>
      {detail ? is_known_message(detail) ? <p>{translated_detail(detail)}</p> : <code>{detail}</code> : null}
      {children}
    </details>
  );
}

import { Component, type ErrorInfo, type ReactNode } from 'react';
import { use_ui_language } from './i18n/language';
import { TechnicalDetail } from './i18n/TechnicalDetail';
import { thrown_text } from './i18n/thrownText';
import { translate } from './i18n/translate';
import { ReloadIcon, WarningIcon } from './icons';

const MAX_MESSAGE = 3000;

interface Props {
  children?: ReactNode;
  reload?: () => void;
}

interface State {
  failed: boolean;
  message: string;
}


function FatalState({ message, reload }: { message: string; reload: () => void }) {
  use_ui_language();
  return (
    <div className="fatal-state" role="alert">
      <span className="fatal-icon">
        <WarningIcon />
      </span>
      <h1>{translate('界面遇到了一个问题')}</h1>
      <p>{translate('本地画布没有被清空。重新载入后，会尝试恢复已保存或暂存的内容。')}</p>
      <TechnicalDetail detail={message === '' ? translate('未知界面错误') : message} />
      <button type="button" className="primary-button" onClick={reload}>
        <ReloadIcon />
        {translate('重新载入')}
      </button>
    </div>
  );
}

// Any render failure below the root ends here. Local data is untouched; a reload starts
// again from what was saved or journalled.
export class AppErrorBoundary extends Component<Props, State> {
  override state: State = { failed: false, message: '' };

  static getDerivedStateFromError(error: unknown): State {
    return { failed: true, message: thrown_text(error).slice(0, MAX_MESSAGE) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('Plumweft render error:', error, info.componentStack);
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return <FatalState message={this.state.message} reload={this.props.reload ?? (() => location.reload())} />;
  }
}

// The feedback form: a message of 1 to 2000 characters after trimming, an optional contact
// address, and a thank-you once the service took it.

import { useState } from 'react';
import { Modal } from '../frame/Modal';
import { use_ui_language } from '../frame/i18n/language';
import { translate } from '../frame/i18n/translate';
import {
  can_send_feedback,
  code_point_length,
  FEEDBACK_EMAIL_LIMIT,
  FEEDBACK_MESSAGE_LIMIT,
  feedback_failure_message,
  submit_feedback,
  type FeedbackInput,
} from '../cloud/feedback';
import './feedback.css';

// Typing may run a little past the limit so the counter can show it; sending cannot.
const MESSAGE_INPUT_CAP = 2200;

export interface FeedbackDialogProps {
  onClose: () => void;
  submit?: (input: FeedbackInput) => Promise<void>;
}

type Phase = 'editing' | 'sending' | 'sent';

export function FeedbackDialog({ onClose, submit = submit_feedback }: FeedbackDialogProps) {
  use_ui_language();
  const [message, setMessage] = useState('');
  const [contactEmail, setContactEmail] = useState('');
  const [phase, setPhase] = useState<Phase>('editing');
  const [error, setError] = useState('');

  const count = code_point_length(message);
  const over = count > FEEDBACK_MESSAGE_LIMIT;
  const sendable = phase === 'editing' && can_send_feedback(message);

  const send = async () => {
    if (!sendable) return;
    setPhase('sending');
    setError('');
    try {
      await submit({ message, contactEmail });
      setPhase('sent');
    } catch (failure) {
      setError(feedback_failure_message(failure));
      setPhase('editing');
    }
  };

  return (
    <Modal
      title={translate('提建议')}
      onClose={onClose}
      dismissible={phase !== 'sending'}
      closeOnBackdrop={phase === 'sent' || (phase === 'editing' && message === '')}
      className="feedback-dialog"
    >
      {phase === 'sent' ? (
        <>
          <p className="feedback-thanks">{translate('已收到，谢谢你的建议。')}</p>
          <div className="modal-footer">
            <button type="button" className="primary-button" onClick={onClose}>
              {translate('完成')}
            </button>
          </div>
        </>
      ) : (
        <form
          className="feedback-form"
          onSubmit={(event) => {
            event.preventDefault();
            void send();
          }}
        >
          <label className="feedback-field">
            <span>{translate('你的建议')}</span>
            <textarea
              rows={6}
              maxLength={MESSAGE_INPUT_CAP}
              placeholder={translate('想要的功能、遇到的问题，或者任何想法。')}
              value={message}
              disabled={phase === 'sending'}
              onChange={(event) => setMessage(event.target.value)}
            />
            <span className={over ? 'feedback-counter over' : 'feedback-counter'} data-over={over}>
              {`${count} / ${FEEDBACK_MESSAGE_LIMIT}`}
            </span>
          </label>
          <label className="feedback-field">
            <span>{translate('联系邮箱（选填）')}</span>
            <input
              type="email"
              maxLength={FEEDBACK_EMAIL_LIMIT}
              placeholder={translate('想让我们回复你时填写')}
              value={contactEmail}
              disabled={phase === 'sending'}
              onChange={(event) => setContactEmail(event.target.value)}
            />
          </label>
          <p className="feedback-note">{translate('会附带软件版本、系统和界面语言；登录时也会附带你的账号。')}</p>
          <p className="feedback-error" role="alert">
            {error}
          </p>
          <div className="modal-footer">
            <button type="button" onClick={onClose} disabled={phase === 'sending'}>
              {translate('取消')}
            </button>
            <button type="submit" className="primary-button" disabled={!sendable}>
              {phase === 'sending' ? translate('正在提交…') : translate('提交')}
            </button>
          </div>
        </form>
      )}
    </Modal>
  );
}

// The dialog that edits one item's fields and hands the edited item back to its owner,
// which decides how to store it. Closing with unsaved changes asks first, inside the box.

import { useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { Modal } from '../frame/Modal.tsx';
import { open_external_url } from '../frame/openExternal.ts';
import { translate, translate_backend_error } from '../frame/i18n/translate.ts';
import { normalizeUrl } from '../model/links.ts';
import { runsOf } from '../model/richText.ts';
import type { CanvasItem } from '../model/types.ts';
import { ColorControl, readThemeColor } from './ColorControl.tsx';
import {
  DEFAULT_SHAPE_FILL,
  DEFAULT_STROKE,
  FONT_SIZE,
  STROKE_WIDTH,
  TITLE_MAX,
  draftChanged,
  editorFields,
  editorFontSize,
  editorTitleKey,
  isPlainText,
  strokeLabelKey,
  submitDraft,
  withColor,
  withTextValue,
  type EditorField,
} from './itemDraft.ts';
import { RichTextField } from './RichTextField.tsx';
import './editor.css';

export interface ItemEditorDialogProps {
  readonly item: CanvasItem;
  readonly original?: CanvasItem;
  readonly onSave: (item: CanvasItem) => void;
  readonly onClose: () => void;
  readonly colorsOnly?: boolean;
  // The content field cut a paste to its limit.
  readonly onTextCut?: () => void;
}

/** A number input that reports only values inside its range. */
function BoundedNumber({ label, value, min, max, onValid }: { label: string; value: number; min: number; max: number; onValid: (value: number) => void }) {
  const [text, setText] = useState(String(value));
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <input
        type="number"
        min={min}
        max={max}
        step={1}
        required
        value={text}
        onChange={(event) => {
          const typed = event.currentTarget.value;
          setText(typed);
          const number = typed.trim() === '' ? Number.NaN : Number(typed);
          if (Number.isFinite(number) && number >= min && number <= max) onValid(number);
        }}
      />
    </label>
  );
}

function UnsavedQuestion({ onKeepEditing, onDiscard, onSave }: { onKeepEditing: () => void; onDiscard: () => void; onSave: () => void }) {
  const save = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    // Back to where the user was once the question goes, rather than to the page body.
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    save.current?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);
  return (
    <div className="modal-confirm-layer">
      <div className="item-editor-question" role="alertdialog" aria-modal="true" aria-labelledby="item-editor-question-title" aria-describedby="item-editor-question-text">
        <h3 id="item-editor-question-title">{translate('保存修改？')}</h3>
        <p id="item-editor-question-text">{translate('这张卡片有尚未保存的修改。')}</p>
        <div className="item-editor-question-actions">
          <button type="button" onClick={onKeepEditing}>
            {translate('继续编辑')}
          </button>
          <button type="button" onClick={onDiscard}>
            {translate('不保存')}
          </button>
          <button ref={save} type="button" className="primary-button" onClick={onSave}>
            {translate('保存')}
          </button>
        </div>
      </div>
    </div>
  );
}

export function ItemEditorDialog({ item, original = item, onSave, onClose, colorsOnly = false, onTextCut }: ItemEditorDialogProps) {
  const [draft, setDraft] = useState<CanvasItem>(item);
  const [error, setError] = useState('');
  const [asking, setAsking] = useState(false);
  const form = useRef<HTMLFormElement>(null);
  const latest = useRef({ draft, original, asking });
  latest.current = { draft, original, asking };

  // One value object per text, so that the field sees a new value only when the text changed.
  const textValue = useMemo(() => ({ content: draft.content ?? '', textRuns: runsOf(draft) }), [draft.content, draft.textRuns]);
  const change = (update: (draft: CanvasItem) => CanvasItem) => setDraft((current) => update(current));
  // The value is read from the event now: the update itself runs later, after the event is gone.
  const changeField = (key: 'title' | 'url' | 'content', value: string) => change((d) => ({ ...d, [key]: value }));

  // The close button and Escape: they dismiss an open question, ask when there are changes,
  // and close otherwise.
  const requestClose = () => {
    const now = latest.current;
    if (now.asking) setAsking(false);
    else if (draftChanged(now.draft, now.original)) setAsking(true);
    else onClose();
  };

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const outcome = submitDraft(latest.current.draft, item.url, translate);
    if (!outcome.ok) {
      setError(outcome.error);
      return;
    }
    setError('');
    onSave(outcome.item);
  };

  const openPage = (url: string) => {
    open_external_url(url).catch((failure: unknown) => setError(translate_backend_error(failure)));
  };

  const field = (name: EditorField): ReactNode => {
    switch (name) {
      case 'title':
        return (
          <label key={name} className="field">
            <span className="field-label">{translate('标题')}</span>
            <input type="text" maxLength={TITLE_MAX} value={draft.title} onChange={(event) => changeField('title', event.currentTarget.value)} />
          </label>
        );
      case 'url':
        return (
          <label key={name} className="field">
            <span className="field-label">{translate('网页地址')}</span>
            <input type="text" required placeholder="https://" value={draft.url ?? ''} onChange={(event) => changeField('url', event.currentTarget.value)} />
          </label>
        );
      case 'richText':
        return (
          <div key={name} className="field">
            <span className="field-label">{translate('内容')}</span>
            <RichTextField
              value={textValue}
              onChange={(value) => change((d) => withTextValue(d, value, translate))}
              fontSize={editorFontSize(draft)}
              onFontSizeChange={(size) => {
                if (size >= FONT_SIZE.min && size <= FONT_SIZE.max) change((d) => ({ ...d, fontSize: size }));
              }}
              autoFocus={isPlainText(draft)}
              onPasteCut={onTextCut}
            />
          </div>
        );
      case 'content':
        return (
          <label key={name} className="field">
            <span className="field-label">{translate(draft.type === 'link' ? '备注' : '内容')}</span>
            <textarea rows={draft.type === 'link' ? 4 : 6} value={draft.content ?? ''} onChange={(event) => changeField('content', event.currentTarget.value)} />
          </label>
        );
      case 'textColor':
        return (
          <ColorControl
            key={name}
            label={translate('文字')}
            color={draft.textColor}
            opacity={draft.textOpacity}
            fallback="#000000"
            follow={{ themeColor: readThemeColor('--text'), opacity: true }}
            onChange={(color, opacity) => change((d) => withColor(d, 'textColor', 'textOpacity', color, opacity))}
          />
        );
      case 'stroke':
        return (
          <ColorControl
            key={name}
            label={translate(strokeLabelKey(draft))}
            color={draft.stroke}
            opacity={draft.strokeOpacity}
            fallback={DEFAULT_STROKE}
            onChange={(color, opacity) => change((d) => withColor(d, 'stroke', 'strokeOpacity', color, opacity))}
          />
        );
      case 'strokeWidth':
        return (
          <BoundedNumber
            key={name}
            label={translate('粗细')}
            value={draft.strokeWidth ?? STROKE_WIDTH.fallback}
            min={STROKE_WIDTH.min}
            max={STROKE_WIDTH.max}
            onValid={(width) => change((d) => ({ ...d, strokeWidth: width }))}
          />
        );
      case 'fill':
        return draft.type === 'shape' ? (
          <ColorControl
            key={name}
            label={translate('填充')}
            color={draft.fill}
            opacity={draft.fillOpacity}
            fallback={DEFAULT_SHAPE_FILL}
            onChange={(color, opacity) => change((d) => withColor(d, 'fill', 'fillOpacity', color, opacity))}
          />
        ) : (
          <ColorControl
            key={name}
            label={translate('笔记背景')}
            color={draft.fill}
            opacity={draft.fillOpacity}
            fallback="#ffffff"
            follow={{ themeColor: readThemeColor('--surface'), opacity: false }}
            onChange={(color, opacity) => change((d) => withColor(d, 'fill', 'fillOpacity', color, opacity))}
          />
        );
      case 'asset':
        return (
          <p key={name} className="item-editor-asset">
            {translate('原始文件：')}
            {draft.assetName}
          </p>
        );
    }
  };

  const address = draft.type === 'link' ? normalizeUrl(draft.url ?? '') : undefined;
  return (
    <Modal title={translate(editorTitleKey(item, colorsOnly))} onClose={requestClose} closeOnBackdrop={false} className="item-editor">
      <form ref={form} className="item-editor-form" inert={asking} onSubmit={submit}>
        {editorFields(item, colorsOnly).map(field)}
        <p className="item-editor-error" role="alert">
          {error}
        </p>
        <div className="modal-footer item-editor-footer">
          {address !== undefined && (
            <button type="button" className="open-page" onClick={() => openPage(address)}>
              {translate('打开网页')}
            </button>
          )}
          <button type="button" onClick={onClose}>
            {translate('取消')}
          </button>
          <button type="submit" className="primary-button">
            {translate('保存')}
          </button>
        </div>
      </form>
      {asking && (
        <UnsavedQuestion
          onKeepEditing={() => setAsking(false)}
          onDiscard={onClose}
          onSave={() => {
            // The form must be live again before it is submitted, so that its checks run.
            flushSync(() => setAsking(false));
            form.current?.requestSubmit();
          }}
        />
      )}
    </Modal>
  );
}

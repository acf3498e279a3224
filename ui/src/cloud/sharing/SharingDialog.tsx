// The owner's sharing settings of one cloud canvas: who may see it, the members and their
// roles, and the link. The draft is saved as a whole; removing a member who is already saved
// is saved at once on the saved settings.

import { useEffect, useRef, useState } from 'react';
import { translate } from '../../frame/i18n/translate';
import {
  ROLE_TEXTS,
  SHARING_TEXTS as T,
  VISIBILITY_TEXTS,
  add_member,
  draft_changed,
  draft_of,
  is_saved_member,
  removal_body,
  save_body,
  save_failure_text,
  set_role,
  share_link,
  shows_link,
  without_member,
  type MemberRole,
  type SharingDraft,
  type SharingSave,
  type SharingSettings,
  type Visibility,
} from './sharingSettings';

export interface SharingDialogProps {
  readonly canvasName: string;
  // The origin of the cloud service, for the share link.
  readonly origin: string;
  load(): Promise<SharingSettings>;
  save(body: SharingSave): Promise<SharingSettings>;
  copy(text: string): Promise<void>;
  onClose(): void;
}

const VISIBILITIES: readonly Visibility[] = ['private', 'restricted', 'link'];
const ROLES: readonly MemberRole[] = ['viewer', 'editor'];

export function SharingDialog({ canvasName, origin, load, save, copy, onClose }: SharingDialogProps) {
  const [saved, setSaved] = useState<SharingSettings | null>(null);
  const [draft, setDraft] = useState<SharingDraft | null>(null);
  const [busy, setBusy] = useState<'loading' | 'saving' | null>('loading');
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [email, setEmail] = useState('');
  const [role, setRole] = useState<MemberRole>('viewer');
  const open = useRef(true);

  useEffect(() => {
    open.current = true;
    load().then(
      (settings) => {
        if (!open.current) return;
        setSaved(settings);
        setDraft(draft_of(settings));
        setBusy(null);
      },
      () => {
        if (!open.current) return;
        setError(translate(T.loadFailed));
        setBusy(null);
      },
    );
    return () => {
      open.current = false;
    };
    // Loaded once per opening.
  }, []);

  const disabled = busy !== null;
  const dismiss = () => {
    if (!disabled) onClose();
  };

  const run = async (body: SharingSave, after: (settings: SharingSettings) => void) => {
    setBusy('saving');
    setError(null);
    try {
      const settings = await save(body);
      if (!open.current) return;
      setSaved(settings);
      setCopied(false);
      after(settings);
    } catch (failure) {
      if (open.current) setError(translate(save_failure_text(failure)));
    } finally {
      if (open.current) setBusy(null);
    }
  };

  const remove = (member: string) => {
    if (!saved || !draft) return;
    if (!is_saved_member(saved, member)) {
      setDraft(without_member(draft, member));
      return;
    }
    void run(removal_body(saved, member), () => setDraft((current) => (current ? without_member(current, member) : current)));
  };

  const add = () => {
    if (!draft) return;
    const next = add_member(draft, email, role);
    if (next !== draft) {
      setDraft(next);
      setEmail('');
    }
  };

  const doCopy = async (link: string) => {
    try {
      await copy(link);
      if (open.current) setCopied(true);
    } catch {
      if (open.current) setError(translate(T.copyFailed));
    }
  };

  const changed = saved !== null && draft !== null && draft_changed(draft, saved);
  const link = saved?.token !== undefined ? share_link(origin, saved.token) : '';

  return (
    <div className="dialog-backdrop" onClick={dismiss}>
      <div
        className="dialog sharing-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="sharing-title"
        onClick={(event) => event.stopPropagation()}
        onKeyDown={(event) => {
          if (event.key === 'Escape') dismiss();
        }}
      >
        <h2 id="sharing-title">{translate(T.title)}</h2>
        <p className="sharing-canvas">{canvasName}</p>
        {busy === 'loading' && <p role="status">…</p>}
        {draft && saved && (
          <>
            <fieldset disabled={disabled}>
              <legend>{translate(T.who)}</legend>
              {VISIBILITIES.map((visibility) => (
                <label key={visibility}>
                  <input
                    type="radio"
                    name="sharing-visibility"
                    checked={draft.visibility === visibility}
                    onChange={() => setDraft({ ...draft, visibility })}
                  />
                  {translate(VISIBILITY_TEXTS[visibility].label)}
                </label>
              ))}
              <p className="sharing-note">{translate(VISIBILITY_TEXTS[draft.visibility].note)}</p>
            </fieldset>
            {draft.visibility !== 'private' && (
              <section aria-label={translate(T.link)}>
                <h3>{translate(T.link)}</h3>
                {shows_link(draft, saved) ? (
                  <div className="sharing-link">
                    <input readOnly value={link} aria-label={translate(T.link)} onFocus={(event) => event.currentTarget.select()} />
                    <button type="button" disabled={disabled} onClick={() => void doCopy(link)}>
                      {translate(copied ? T.copied : T.copy)}
                    </button>
                  </div>
                ) : (
                  <p>{translate(T.linkAfterSave)}</p>
                )}
              </section>
            )}
            <ul className="sharing-members">
              {draft.members.map((member) => (
                <li key={member.email}>
                  <span>{member.email}</span>
                  <select
                    aria-label={translate(T.memberRole)}
                    disabled={disabled}
                    value={member.role}
                    onChange={(event) => setDraft(set_role(draft, member.email, event.target.value as MemberRole))}
                  >
                    {ROLES.map((choice) => (
                      <option key={choice} value={choice}>
                        {translate(ROLE_TEXTS[choice])}
                      </option>
                    ))}
                  </select>
                  <button
                    type="button"
                    disabled={disabled}
                    aria-label={translate(T.removeLabel).replace('{email}', member.email)}
                    title={translate(T.removeTitle)}
                    onClick={() => remove(member.email)}
                  >
                    {translate(T.remove)}
                  </button>
                </li>
              ))}
            </ul>
            <div className="sharing-add">
              <input
                type="email"
                aria-label={translate(T.memberEmail)}
                placeholder={translate(T.memberEmail)}
                disabled={disabled}
                value={email}
                onChange={(event) => setEmail(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter') {
                    event.preventDefault();
                    add();
                  }
                }}
              />
              <select aria-label={translate(T.newMemberRole)} disabled={disabled} value={role} onChange={(event) => setRole(event.target.value as MemberRole)}>
                {ROLES.map((choice) => (
                  <option key={choice} value={choice}>
                    {translate(ROLE_TEXTS[choice])}
                  </option>
                ))}
              </select>
              <button type="button" disabled={disabled} onClick={add}>
                {translate(T.add)}
              </button>
            </div>
            <p className="sharing-note">{translate(T.editorsNote)}</p>
            {saved.token !== undefined && (
              <label>
                <input type="checkbox" disabled={disabled} checked={draft.rotate} onChange={(event) => setDraft({ ...draft, rotate: event.target.checked })} />
                {translate(T.rotate)}
              </label>
            )}
            {changed && <p className="sharing-note">{translate(T.pending)}</p>}
          </>
        )}
        {error && <p role="alert">{error}</p>}
        <div className="dialog-actions">
          {draft && saved && (
            <button
              type="button"
              disabled={disabled || !changed}
              onClick={() => void run(save_body(draft, saved), (settings) => setDraft(draft_of(settings)))}
            >
              {translate(busy === 'saving' ? T.saving : T.save)}
            </button>
          )}
          <button type="button" disabled={disabled} onClick={onClose}>
            {translate(T.close)}
          </button>
        </div>
      </div>
    </div>
  );
}

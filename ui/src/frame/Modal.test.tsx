import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { set_ui_language } from './i18n/language';
import { translate } from './i18n/translate';
import { Modal, type ModalProps } from './Modal';
import { use_preferences } from './preferences';

beforeEach(() => set_ui_language('zh-CN'));
afterEach(cleanup);

function Opener({ body, ...props }: Partial<ModalProps> & { body?: React.ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        open
      </button>
      {open && (
        <Modal title="设置" onClose={() => setOpen(false)} {...props}>
          {body}
        </Modal>
      )}
    </>
  );
}

const key = (name: string, init: KeyboardEventInit = {}) =>
  fireEvent.keyDown(document.activeElement ?? document.body, { key: name, ...init });

describe('Modal', () => {
  it('renders an accessible dialog with a translated close button', () => {
    render(<Modal title="设置" onClose={() => undefined} wide className="settings" />);
    const dialog = screen.getByRole('dialog', { name: '设置' });
    expect(dialog.className).toBe('modal wide settings');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('设置');
    expect(screen.getByRole('button', { name: '关闭' })).toBe(document.activeElement);
  });

  it('puts the caret in the first field and gives focus back to the opener on close', () => {
    render(
      <Opener
        body={
          <>
            <button type="button">before</button>
            <input type="hidden" />
            <input aria-label="name" disabled />
            <input aria-label="title" />
          </>
        }
      />,
    );
    const opener = screen.getByRole('button', { name: 'open' });
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByLabelText('title'));
    key('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('wraps Tab at both ends', () => {
    render(
      <Modal title="t" onClose={() => undefined}>
        <input aria-label="a" />
        <button type="button">last</button>
      </Modal>,
    );
    const close = screen.getByRole('button', { name: '关闭' });
    const last = screen.getByRole('button', { name: 'last' });
    last.focus();
    key('Tab');
    expect(document.activeElement).toBe(close);
    key('Tab', { shiftKey: true });
    expect(document.activeElement).toBe(last);
  });

  it('leaves Escape to an open pop-up, then closes on the next one', () => {
    const onClose = vi.fn();
    const outer = vi.fn();
    document.addEventListener('keydown', outer);
    render(
      <Modal title="t" onClose={onClose}>
        <div data-popup-open="true">
          <button type="button">option</button>
        </div>
      </Modal>,
    );
    screen.getByRole('button', { name: 'option' }).focus();
    key('Escape');
    expect(onClose).not.toHaveBeenCalled();
    screen.getByRole('button', { name: '关闭' }).focus();
    key('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
    // The dialog's Escape goes no further than the dialog.
    expect(outer).toHaveBeenCalledTimes(1);
    document.removeEventListener('keydown', outer);
  });

  it('when not dismissible swallows Escape and ignores the backdrop and the disabled close button', () => {
    const onClose = vi.fn();
    const { container } = render(
      <Modal title="t" onClose={onClose} dismissible={false}>
        <button type="button" onClick={onClose}>
          ok
        </button>
      </Modal>,
    );
    key('Escape');
    fireEvent.mouseDown(container.querySelector('.modal-backdrop') as Element);
    expect((screen.getByRole('button', { name: '关闭' }) as HTMLButtonElement).disabled).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'ok' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['a press on the backdrop closes', true, 'backdrop', 1],
    ['a press inside the box released over the backdrop does not', true, 'box', 0],
    ['closeOnBackdrop false keeps it open', false, 'backdrop', 0],
  ] as const)('%s', (_, closeOnBackdrop, where, calls) => {
    const onClose = vi.fn();
    const { container } = render(<Modal title="t" onClose={onClose} closeOnBackdrop={closeOnBackdrop} />);
    const backdrop = container.querySelector('.modal-backdrop') as Element;
    fireEvent.mouseDown(where === 'backdrop' ? backdrop : screen.getByRole('dialog'));
    fireEvent.mouseUp(backdrop);
    fireEvent.click(backdrop);
    expect(onClose).toHaveBeenCalledTimes(calls);
  });

  describe('language', () => {
    beforeEach(() => localStorage.setItem('brolt-preferences-v1', JSON.stringify({ language: 'zh-CN' })));
    afterEach(() => localStorage.clear());

    // The settings dialog's shape: the owner keeps the preferences, the language choice
    // sits inside the open dialog.
    function SettingsDialog() {
      const { preferences, updatePreferences } = use_preferences();
      const next = preferences.language === 'zh-TW' ? 'en' : 'zh-TW';
      return (
        <Modal title={translate('设置')} onClose={() => undefined}>
          <p>{translate('语言')}</p>
          <button type="button" data-testid="switch" onClick={() => updatePreferences({ language: next })} />
        </Modal>
      );
    }

    it('a switch inside the open dialog shows every text in the new language at once', () => {
      render(<SettingsDialog />);
      expect(screen.getByRole('dialog', { name: '设置' })).toBeTruthy();
      fireEvent.click(screen.getByTestId('switch'));
      expect(screen.getByRole('dialog', { name: '設定' })).toBeTruthy();
      expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('設定');
      expect(screen.getByRole('button', { name: '關閉' })).toBeTruthy();
      expect(screen.getByText('語言')).toBeTruthy();
      fireEvent.click(screen.getByTestId('switch'));
      expect(screen.getByRole('dialog', { name: 'Settings' })).toBeTruthy();
      expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
      expect(screen.getByText('Language')).toBeTruthy();
    });

    it('follows a switch made elsewhere while its owner does not render again', () => {
      render(<Modal title="t" onClose={() => undefined} />);
      act(() => set_ui_language('en'));
      expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
    });
  });
});

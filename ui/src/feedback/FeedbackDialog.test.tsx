import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FeedbackError } from '../cloud/feedback';
import { set_ui_language } from '../frame/i18n/language';
import { FeedbackDialog } from './FeedbackDialog';

beforeEach(() => set_ui_language('zh-CN'));
afterEach(cleanup);

function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function open(submit: (input: { message: string; contactEmail: string }) => Promise<void> = vi.fn(async () => undefined)) {
  const onClose = vi.fn();
  render(<FeedbackDialog onClose={onClose} submit={submit} />);
  const message = screen.getByPlaceholderText('想要的功能、遇到的问题，或者任何想法。') as HTMLTextAreaElement;
  const email = screen.getByPlaceholderText('想让我们回复你时填写') as HTMLInputElement;
  const send = () => screen.getByRole('button', { name: /提交/ }) as HTMLButtonElement;
  const backdrop = () => document.querySelector('.modal-backdrop') as HTMLElement;
  return { onClose, submit, message, email, send, backdrop };
}

describe('FeedbackDialog', () => {
  it('counts code points, marks the count over the limit and sends only 1 to 2000 trimmed', () => {
    const d = open();
    expect(d.message.rows).toBe(6);
    expect(d.message.maxLength).toBe(2200);
    expect(d.email.maxLength).toBe(254);
    expect(d.send().disabled).toBe(true);
    fireEvent.change(d.message, { target: { value: '   ' } });
    expect(d.send().disabled).toBe(true);
    fireEvent.change(d.message, { target: { value: ` ${'😀'.repeat(2000)} ` } });
    expect(screen.getByText('2002 / 2000').dataset.over).toBe('true');
    expect(d.send().disabled).toBe(false);
    fireEvent.change(d.message, { target: { value: '😀'.repeat(2001) } });
    expect(d.send().disabled).toBe(true);
    expect(screen.getByText('2001 / 2000').className).toContain('over');
  });

  it('cannot be dismissed while sending, then thanks the user', async () => {
    const pending = deferred();
    const d = open(vi.fn(() => pending.promise));
    fireEvent.change(d.message, { target: { value: '多一点快捷键' } });
    fireEvent.change(d.email, { target: { value: 'a@b.c' } });
    fireEvent.click(d.send());
    expect(d.submit).toHaveBeenCalledWith({ message: '多一点快捷键', contactEmail: 'a@b.c' });
    expect(screen.getByRole('button', { name: '正在提交…' })).toBeDefined();
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.mouseDown(d.backdrop());
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(d.onClose).not.toHaveBeenCalled();

    await act(async () => pending.resolve());
    expect(screen.getByText('已收到，谢谢你的建议。')).toBeDefined();
    fireEvent.mouseDown(d.backdrop());
    expect(d.onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: '完成' }));
    expect(d.onClose).toHaveBeenCalledTimes(2);
  });

  it('shows the failure and keeps the form', async () => {
    const d = open(vi.fn(() => Promise.reject(new FeedbackError('rate_limited'))));
    fireEvent.change(d.message, { target: { value: 'x' } });
    await act(async () => {
      fireEvent.click(d.send());
    });
    expect(screen.getByRole('alert').textContent).toBe('提交得有点频繁，请过一会儿再试。');
    expect(d.message.value).toBe('x');
    expect(d.send().disabled).toBe(false);
  });

  it('closes on the backdrop only while the message is empty', () => {
    const d = open();
    fireEvent.change(d.message, { target: { value: 'draft' } });
    fireEvent.mouseDown(d.backdrop());
    expect(d.onClose).not.toHaveBeenCalled();
    fireEvent.change(d.message, { target: { value: '' } });
    fireEvent.mouseDown(d.backdrop());
    expect(d.onClose).toHaveBeenCalledTimes(1);
  });
});

// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PREFERENCES_KEY, set_ui_language } from '../../frame/i18n/language';
import { SharingDialog } from './SharingDialog';
import { add_member, check_sharing, draft_of, save_failure_text, shows_link, type SharingSave, type SharingSettings } from './sharingSettings';

const TOKEN = 'A'.repeat(42) + 'b';
const NEW_TOKEN = 'C'.repeat(42) + 'd';

beforeEach(() => {
  set_ui_language('zh-CN');
  localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ language: 'zh-CN' }));
});
afterEach(cleanup);

describe('sharing settings', () => {
  it.each([
    ['a visibility of its own', { visibility: 'public', members: [], version: 1 }],
    ['a member of another role', { visibility: 'restricted', members: [{ email: 'a@b.cn', role: 'owner' }], version: 1 }],
    ['a token that is no share token', { visibility: 'link', members: [], token: 'short', version: 1 }],
    ['no version', { visibility: 'private', members: [] }],
    ['members not a list', { visibility: 'private', members: {}, version: 1 }],
  ])('refuses %s', (_name, answer) => {
    expect(() => check_sharing(answer)).toThrow('Invalid sharing settings');
  });

  it('adds an address trimmed and lower-cased, once, and only a plausible one', () => {
    const draft = draft_of({ visibility: 'restricted', members: [], version: 1 });
    const added = add_member(draft, '  Ann@Example.COM ', 'editor');
    expect(added.members).toEqual([{ email: 'ann@example.com', role: 'editor' }]);
    expect(add_member(added, 'ann@example.com', 'viewer')).toBe(added);
    for (const typed of ['ann@example', 'ann example@x.cn', '@x.cn', '']) expect(add_member(added, typed, 'viewer')).toBe(added);
  });

  it.each([
    ['a saved link of the same visibility', { visibility: 'link', token: TOKEN }, { visibility: 'link', rotate: false }, true],
    ['no link yet', { visibility: 'private' }, { visibility: 'link', rotate: false }, false],
    ['another visibility chosen', { visibility: 'link', token: TOKEN }, { visibility: 'restricted', rotate: false }, false],
    ['a new link requested', { visibility: 'link', token: TOKEN }, { visibility: 'link', rotate: true }, false],
    ['a saved private canvas with an old token', { visibility: 'private', token: TOKEN }, { visibility: 'private', rotate: false }, false],
  ] as const)('the link shows with %s: %s', (_name, saved, draft, shown) => {
    expect(shows_link({ ...draft, members: [] }, { members: [], version: 1, ...saved })).toBe(shown);
  });

  it.each([
    ['share_account_unavailable', '找不到这个已注册账号，请核对邮箱。'],
    ['share_changed', '分享设置已在另一端更改，请关闭后重新打开。'],
    ['other', '未能保存分享设置，请重试。'],
  ])('a save failing with %s says so', (code, text) => {
    expect(save_failure_text(Object.assign(new Error('x'), { code }))).toBe(text);
  });
});

function open(settings: SharingSettings | Error, save: (body: SharingSave) => Promise<SharingSettings> = async (body) => ({ ...body, version: body.version + 1 })) {
  const saves: SharingSave[] = [];
  const copy = vi.fn(async () => undefined);
  const onClose = vi.fn();
  render(
    <SharingDialog
      canvasName="Board"
      origin="https://cloud.test"
      load={() => (settings instanceof Error ? Promise.reject(settings) : Promise.resolve(settings))}
      save={(body) => {
        saves.push(body);
        return save(body);
      }}
      copy={copy}
      onClose={onClose}
    />,
  );
  return { saves, copy, onClose };
}

describe('the sharing dialog', () => {
  it('a canvas that never had a link shows the link only after saving', async () => {
    const { saves } = open({ visibility: 'private', members: [], version: 3 }, async (body) => ({ ...body, token: TOKEN, version: 4 }));
    fireEvent.click(await screen.findByLabelText('持链接的任何人'));
    expect(screen.getByText('保存后会生成画布链接。')).toBeTruthy();
    expect(screen.getByText('更改将在保存后生效。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(await screen.findByDisplayValue(`https://cloud.test/s/${TOKEN}`)).toBeTruthy();
    expect(saves).toEqual([{ visibility: 'link', version: 3, members: [], rotate: false }]);
    expect(screen.queryByText('更改将在保存后生效。')).toBeNull();
  });

  it('asking for a new link hides the old one until the save returns the new token', async () => {
    open({ visibility: 'link', members: [], token: TOKEN, version: 1 }, async (body) => ({ ...body, token: NEW_TOKEN, version: 2 }));
    await screen.findByDisplayValue(`https://cloud.test/s/${TOKEN}`);
    fireEvent.click(screen.getByLabelText('生成新链接，使旧链接失效'));
    expect(screen.queryByDisplayValue(`https://cloud.test/s/${TOKEN}`)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(await screen.findByDisplayValue(`https://cloud.test/s/${NEW_TOKEN}`)).toBeTruthy();
    expect((screen.getByLabelText('生成新链接，使旧链接失效') as HTMLInputElement).checked).toBe(false);
  });

  it('removing a saved member saves at once on the saved settings; other draft changes stay in the draft', async () => {
    const saved = { visibility: 'restricted' as const, members: [{ email: 'a@x.cn', role: 'viewer' as const }, { email: 'b@x.cn', role: 'editor' as const }], version: 5 };
    const { saves } = open(saved);
    fireEvent.change(await screen.findByLabelText('账号邮箱'), { target: { value: 'c@x.cn' } });
    fireEvent.keyDown(screen.getByLabelText('账号邮箱'), { key: 'Enter' });
    expect(screen.getByText('c@x.cn')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '移除 a@x.cn' }));
    await waitFor(() => expect(screen.queryByText('a@x.cn')).toBeNull());
    expect(saves).toEqual([{ visibility: 'restricted', version: 5, members: [{ email: 'b@x.cn', role: 'editor' }], rotate: false }]);
    expect(screen.getByText('c@x.cn')).toBeTruthy();
    expect(screen.getByText('更改将在保存后生效。')).toBeTruthy();
    // A member not saved yet only leaves the draft.
    fireEvent.click(screen.getByRole('button', { name: '移除 c@x.cn' }));
    expect(saves.length).toBe(1);
    expect(screen.queryByText('更改将在保存后生效。')).toBeNull();
  });

  it('copies the link and says so; a failed copy asks to copy by hand', async () => {
    const { copy } = open({ visibility: 'link', members: [], token: TOKEN, version: 1 });
    fireEvent.click(await screen.findByRole('button', { name: '复制链接' }));
    expect(await screen.findByRole('button', { name: '已复制' })).toBeTruthy();
    expect(copy).toHaveBeenCalledWith(`https://cloud.test/s/${TOKEN}`);
    copy.mockRejectedValueOnce(new Error('denied'));
    fireEvent.click(screen.getByRole('button', { name: '已复制' }));
    expect(await screen.findByText('复制失败，请手动复制链接。')).toBeTruthy();
  });

  it('a failed load says so; a failed save keeps the draft and shows its text', async () => {
    open(new Error('down'));
    expect(await screen.findByText('无法读取分享设置，请关闭后重试。')).toBeTruthy();
    cleanup();
    open({ visibility: 'private', members: [], version: 1 }, () => Promise.reject(Object.assign(new Error('x'), { code: 'share_account_unavailable' })));
    fireEvent.change(await screen.findByLabelText('账号邮箱'), { target: { value: 'nobody@x.cn' } });
    fireEvent.click(screen.getByRole('button', { name: '添加' }));
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(await screen.findByText('找不到这个已注册账号，请核对邮箱。')).toBeTruthy();
    expect(screen.getByText('nobody@x.cn')).toBeTruthy();
  });

  it('cannot be dismissed while saving', async () => {
    let finish: (settings: SharingSettings) => void = () => undefined;
    const { onClose } = open({ visibility: 'private', members: [], version: 1 }, () => new Promise((resolve) => (finish = resolve)));
    fireEvent.click(await screen.findByLabelText('指定账号'));
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect((screen.getByRole('button', { name: '关闭' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('button', { name: '正在保存' })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => finish({ visibility: 'restricted', members: [], version: 2 }));
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

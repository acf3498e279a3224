// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useSyncExternalStore } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PREFERENCES_KEY, set_ui_language } from '../../frame/i18n/language';
import { AccountController, type AccountClient } from '../controller/accountController';
import { INITIAL_ACCOUNT_STATE, type AccountState } from '../controller/accountState';
import { CANCELLED_TEXT } from '../controller/operationGuard';
import type { CloudViewSession } from '../session';
import { SYNC_DIAGNOSTICS_KEY } from '../syncDiagnostics';
import { AccountDialog, activity_text, type AccountDialogProps } from './AccountDialog';
import { AccountEntryButton, entry_button_disabled } from './AccountEntryButton';

const START = Date.UTC(2027, 0, 1);
const CHALLENGE = 'c'.repeat(43);

beforeEach(() => {
  set_ui_language('zh-CN');
  localStorage.clear();
  localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ language: 'zh-CN' }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((ok) => {
    resolve = ok;
  });
  return { promise, resolve };
}

const handlers = () => ({
  onRequestCode: vi.fn(),
  onSignInPassword: vi.fn(),
  onVerifyCode: vi.fn(),
  onResetCode: vi.fn(),
  onSignOut: vi.fn(),
  onCancel: vi.fn(),
  onClose: vi.fn(),
  onSettings: vi.fn(),
});

// The dialog over a state object the test sets; every handler a spy.
function renderWith(state: Partial<AccountState>, props: Partial<AccountDialogProps> = {}) {
  const spies = handlers();
  const full: AccountState = { ...INITIAL_ACCOUNT_STATE, available: true, ...state };
  const view = render(<AccountDialog state={full} version="1.1.2" {...spies} {...props} />);
  return { ...spies, view };
}

// The dialog over a real controller, wired the way the main view wires it.
function withController() {
  const client = {
    enabled: true,
    localSession: vi.fn(async () => ({ state: 'none' as const })),
    me: vi.fn(async () => null),
    requestOtp: vi.fn(async (_email: string, _signal?: AbortSignal) => ({ challenge: CHALLENGE, expiresAt: Math.floor(Date.now() / 1000) + 600 })),
    verifyOtp: vi.fn(async (): Promise<CloudViewSession> => ({ accountId: 'account-1', expiresAt: Math.floor(Date.now() / 1000) + 86400, nativeGeneration: 1 })),
    signInPassword: vi.fn(),
    signInBrowser: vi.fn(),
    logout: vi.fn(async () => undefined),
    devices: vi.fn(async () => []),
    signOutDevice: vi.fn(async () => undefined),
    signedOutReason: () => null,
    signInUnreadable: () => false,
    onSessionEnded: () => () => undefined,
    quota: vi.fn(() => new Promise(() => undefined)),
    listCanvases: vi.fn(async () => []),
    profile: vi.fn(async () => null),
    collaborations: vi.fn(async () => []),
  };
  const controller = new AccountController({
    client: client as unknown as AccountClient,
    workspace: { mode: () => 'local', switchTo: async () => undefined, flush: async () => undefined, forgetCanvasSync: () => undefined },
    sync: { pause: () => undefined, resume: () => undefined, stopWatcher: () => undefined },
    page: { online: () => true, hidden: () => false, on: () => () => undefined },
    recordFailure: () => undefined,
    desktop: false,
  });
  const onClose = vi.fn();
  function Mounted() {
    const state = useSyncExternalStore(controller.store.subscribe, controller.store.getSnapshot);
    return (
      <AccountDialog
        state={state}
        version="1.1.2"
        onRequestCode={(email) => void controller.requestCode(email)}
        onSignInPassword={(email, password) => void controller.signInPassword(email, password)}
        onVerifyCode={(code) => void controller.verifyCode(code)}
        onResetCode={() => controller.resetCode()}
        onSignOut={() => void controller.signOut()}
        onCancel={() => controller.cancel()}
        onClose={onClose}
        onSettings={() => undefined}
      />
    );
  }
  render(<Mounted />);
  return { controller, client, onClose };
}

const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
const addressForm = () => field('邮箱地址').closest('form') as HTMLFormElement;
const submitButton = () => within(addressForm()).getByRole('button');
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

describe('sign-in forms', () => {
  it.each([
    ['a blank address', '   ', 'secret', '请输入有效的邮箱地址。'],
    ['no password', 'lin@example.com', '', '请输入密码。'],
    ['an address the browser refuses', 'not an address', 'secret', '请输入有效的邮箱地址。'],
  ])('%s sends nothing and says why', (_name, email, password, error) => {
    const spies = renderWith({});
    type('邮箱地址', email);
    type('密码', password);
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    expect(screen.getByRole('alert').textContent).toBe(error);
    expect(spies.onSignInPassword).not.toHaveBeenCalled();
    expect(spies.onRequestCode).not.toHaveBeenCalled();
  });

  it('starts in password mode and sends the normalised address with the password as typed, emptying the field', () => {
    const spies = renderWith({});
    type('邮箱地址', '  Lin@Example.COM ');
    type('密码', ' pass word ');
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    expect(spies.onSignInPassword).toHaveBeenCalledWith('lin@example.com', ' pass word ');
    expect(field('密码').value).toBe('');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('takes a code of 6 to 10 digits and empties the field either way', () => {
    const spies = renderWith({ hasChallenge: true, challengeEmail: 'lin@example.com' });
    type('登录验证码', '12345');
    fireEvent.submit(field('登录验证码').closest('form') as HTMLFormElement);
    expect(screen.getByRole('alert').textContent).toBe('请输入邮件中的 6–10 位数字验证码。');
    expect(field('登录验证码').value).toBe('');
    type('登录验证码', ' 1234567 ');
    fireEvent.submit(field('登录验证码').closest('form') as HTMLFormElement);
    expect(spies.onVerifyCode).toHaveBeenCalledTimes(1);
    expect(spies.onVerifyCode).toHaveBeenCalledWith('1234567');
    expect(field('登录验证码').value).toBe('');
  });

  it('offline, shows the notice and ignores both forms', () => {
    const spies = renderWith({ online: false, hasChallenge: true, challengeEmail: 'lin@example.com' });
    expect(field('邮箱地址').value).toBe('lin@example.com');
    expect(screen.getByText('当前离线，本机更改仍会保存。联网后可继续上传。')).toBeTruthy();
    type('密码', 'secret');
    fireEvent.submit(addressForm());
    expect(screen.queryByRole('alert')).toBeNull();
    type('登录验证码', '123456');
    fireEvent.submit(field('登录验证码').closest('form') as HTMLFormElement);
    expect(spies.onSignInPassword).not.toHaveBeenCalled();
    expect(spies.onVerifyCode).not.toHaveBeenCalled();
    expect(submitButton()).toHaveProperty('disabled', true);
  });

  it('unavailable, says so and keeps the address field shut', () => {
    const spies = renderWith({ available: false, challengeEmail: 'lin@example.com' });
    expect(screen.getByText('此版本的云端连接尚未启用，本机功能不受影响。')).toBeTruthy();
    expect(field('邮箱地址').disabled).toBe(true);
    type('密码', 'secret');
    fireEvent.submit(addressForm());
    expect(spies.onSignInPassword).not.toHaveBeenCalled();
  });

  it.each([
    ['没有账号？免费注册', '/auth?mode=signup&lang=zh-CN'],
    ['设置或重设密码', '/auth?mode=recovery&lang=zh-CN'],
  ])('"%s" opens %s, and says so when the browser cannot', async (label, path) => {
    const openPage = vi.fn(async () => undefined);
    renderWith({}, { openPage });
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(openPage).toHaveBeenCalledWith(path);
    await act(async () => undefined);
    expect(screen.queryByRole('alert')).toBeNull();
    openPage.mockRejectedValueOnce(new Error('no browser'));
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect((await screen.findByRole('alert')).textContent).toBe('无法打开注册页面，请检查浏览器。');
  });

  it('the desktop gets the browser sign-in instead of the forms', () => {
    const onBrowserLogin = vi.fn();
    const { view } = renderWith({}, { onBrowserLogin });
    expect(screen.queryByLabelText('邮箱地址')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '在浏览器中登录或注册' }));
    expect(onBrowserLogin).toHaveBeenCalledTimes(1);
    view.rerender(<AccountDialog state={{ ...INITIAL_ACCOUNT_STATE, available: true, activity: 'signing_in' }} version="1" {...handlers()} onBrowserLogin={onBrowserLogin} />);
    expect(screen.getByRole('button', { name: '请在浏览器中完成登录…' })).toHaveProperty('disabled', true);
  });
});

describe('sign-in over the controller', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(START);
  });

  async function requestCode(address = ' Lin@Example.com') {
    fireEvent.click(screen.getByRole('button', { name: '使用验证码登录' }));
    type('邮箱地址', address);
    fireEvent.submit(addressForm());
    await settle();
  }

  it('a code request counts down 60 to 1 once a second, then offers a new code', async () => {
    const { client, controller } = withController();
    await requestCode();
    expect(client.requestOtp).toHaveBeenCalledWith('lin@example.com', expect.anything());
    expect(document.activeElement).toBe(field('登录验证码'));
    expect(field('邮箱地址').value).toBe('lin@example.com');
    controller.resetCode();
    await settle();
    const labels: string[] = [];
    for (let second = 0; second <= 60; second += 1) {
      labels.push(submitButton().textContent ?? '');
      await act(() => vi.advanceTimersByTimeAsync(1000));
    }
    expect(labels).toEqual([...Array.from({ length: 60 }, (_, i) => `${60 - i} 秒后可重发`), '发送验证码']);
    expect(submitButton()).toHaveProperty('disabled', false);
  });

  it('switching the mode drops the pending challenge', async () => {
    const { controller } = withController();
    await requestCode();
    expect(controller.state.hasChallenge).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '使用密码登录' }));
    expect(controller.state.hasChallenge).toBe(false);
    expect(screen.queryByLabelText('登录验证码')).toBeNull();
    expect(screen.getByLabelText('密码')).toBeTruthy();
  });

  it('"使用其他邮箱" clears the address and drops the challenge', async () => {
    const { controller } = withController();
    await requestCode();
    fireEvent.click(screen.getByRole('button', { name: '使用其他邮箱' }));
    expect(controller.state.hasChallenge).toBe(false);
    expect(field('邮箱地址').value).toBe('');
  });

  it('closing while a code is requested cancels the request; its late answer leaves no challenge', async () => {
    const { client, controller, onClose } = withController();
    const answer = deferred<{ challenge: string; expiresAt: number }>();
    client.requestOtp.mockReturnValueOnce(answer.promise);
    await requestCode();
    expect(controller.state.activity).toBe('requesting');
    expect(screen.getByRole('status').textContent).toContain('正在处理…');
    fireEvent.click(screen.getByRole('button', { name: '返回画布' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(client.requestOtp.mock.calls[0]?.[1]?.aborted).toBe(true);
    answer.resolve({ challenge: CHALLENGE, expiresAt: Math.floor(Date.now() / 1000) + 600 });
    await settle();
    expect(controller.state).toMatchObject({ activity: null, hasChallenge: false, notice: { message: CANCELLED_TEXT } });
  });

  it('signing in with a code clears the forms and shows the account', async () => {
    const { client } = withController();
    await requestCode();
    type('登录验证码', '123456');
    fireEvent.submit(field('登录验证码').closest('form') as HTMLFormElement);
    await settle();
    expect(client.verifyOtp).toHaveBeenCalledWith(CHALLENGE, '123456', expect.anything());
    expect(screen.getByRole('dialog', { name: '个人设置和信息' })).toBeTruthy();
    expect(screen.getByText('正在读取账号信息…')).toBeTruthy();
    expect(screen.getByText('刷新后可查看云端用量。')).toBeTruthy();
  });
});

describe('signed in', () => {
  const quota = { usedBytes: 1_500_000_000, reservedBytes: 600_000_000, quotaBytes: 2_000_000_000, historyDays: 30, liveCanvasLimit: 5, liveCanvasCount: 3, accountEmail: 'lin@example.com' };

  it('shows the account, its canvas count and the space with reservations', () => {
    renderWith({ signedIn: true, quota, profile: { name: '林小雨', jobTitle: '设计师' } });
    const section = screen.getByRole('region', { name: '我的账号' });
    expect(within(section).getByText('林小雨')).toBeTruthy();
    expect(within(section).getByText('lin@example.com')).toBeTruthy();
    expect(within(section).getByText('设计师')).toBeTruthy();
    expect(within(section).getByText('3 / 5')).toBeTruthy();
    expect(within(section).getByText('1.5 GB / 2 GB')).toBeTruthy();
    expect(within(section).getByText('上传预留 600 MB')).toBeTruthy();
    // Used plus reserved would exceed the total: the bar stops at the total.
    const bar = screen.getByRole('progressbar', { name: '云端空间使用量' }) as HTMLProgressElement;
    expect([bar.value, bar.max]).toEqual([2_000_000_000, 2_000_000_000]);
  });

  it('an unlimited account reads "不限"; without reservations there is no reservation line', () => {
    renderWith({ signedIn: true, quota: { ...quota, liveCanvasLimit: null, reservedBytes: 0, usedBytes: 2_500 }, profile: null });
    expect(screen.getByText('3 / 不限')).toBeTruthy();
    expect(screen.queryByText(/上传预留/)).toBeNull();
    expect((screen.getByRole('progressbar') as HTMLProgressElement).value).toBe(2_500);
    expect(screen.getByText('lin')).toBeTruthy();
  });

  it('refuses to close while signing out and names the sign-out', () => {
    const spies = renderWith({ signedIn: true, quota, activity: 'signing_out' });
    expect(screen.getByRole('button', { name: '正在退出…' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: '返回画布' })).toHaveProperty('disabled', true);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(spies.onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: '取消操作' })).toBeNull();
  });

  it.each([
    ['uploading', '正在上传画布…'],
    ['downloading', '正在下载画布…'],
    ['keeping_both', '正在保留两份画布…'],
    ['refreshing', '正在处理…'],
  ])('while %s it says "%s" and offers to cancel', (activity, text) => {
    expect(activity_text(activity)).toBe(text);
    const spies = renderWith({ signedIn: true, quota, activity });
    expect(screen.getByRole('status').textContent).toContain(text);
    fireEvent.click(screen.getByRole('button', { name: '取消操作' }));
    expect(spies.onCancel).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: '退出登录' })).toHaveProperty('disabled', true);
  });

  it('closing while idle cancels nothing; "更多设置" asks for the settings', () => {
    const spies = renderWith({ signedIn: true, quota });
    fireEvent.click(screen.getByRole('button', { name: '更多设置' }));
    expect(spies.onSettings).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: '返回画布' }));
    expect(spies.onClose).toHaveBeenCalledTimes(1);
    expect(spies.onCancel).not.toHaveBeenCalled();
  });

  it('the appearance choice is written at once', () => {
    renderWith({ signedIn: true, quota });
    fireEvent.click(screen.getByRole('radio', { name: '黑暗' }));
    expect(JSON.parse(localStorage.getItem(PREFERENCES_KEY) ?? '{}').theme).toBe('dark');
    expect(document.documentElement.dataset.theme).toBe('dark');
  });
});

describe('notice area and diagnostics', () => {
  const errorNotice = { message: '操作未完成，本机内容已保留。请检查网络后重试。', error: true, detail: 'HTTP 503 · server_busy' };

  function stubClipboard(writeText: (text: string) => Promise<void>) {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  }

  it('copies a report naming the platform, language and the detail on screen', async () => {
    localStorage.setItem(SYNC_DIAGNOSTICS_KEY, JSON.stringify([{ at: '2027-01-01T00:00:00.000Z', outcome: 'error', status: 503 }]));
    const writeText = vi.fn(async (_text: string) => undefined);
    stubClipboard(writeText);
    renderWith({ signedIn: true, notice: errorNotice });
    expect(screen.getByText('技术细节')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '复制诊断信息' }));
    expect(await screen.findByRole('button', { name: '已复制' })).toBeTruthy();
    const report = writeText.mock.calls[0]?.[0] ?? '';
    expect(report).toContain('app: 1.1.2 (web)');
    expect(report).toContain('language: zh-CN');
    expect(report).toContain('current: HTTP 503 · server_busy');
    expect(report).toContain('recent failures: 1');
  });

  it('a failed copy says so', async () => {
    stubClipboard(async () => {
      throw new Error('denied');
    });
    renderWith({ signedIn: true, notice: { ...errorNotice, detail: undefined } });
    fireEvent.click(screen.getByRole('button', { name: '复制诊断信息' }));
    expect(await screen.findByText('复制失败，请稍后重试。')).toBeTruthy();
  });

  it.each([
    ['signed out, an error without detail: no details block', false, { message: 'x', error: true }, false],
    ['signed out, an error with detail: details, no copy', false, errorNotice, true],
    ['signed in, a plain notice: nothing more', true, { message: '已登录。', error: false }, false],
  ])('%s', (_name, signedIn, notice, details) => {
    renderWith({ signedIn, notice });
    expect(screen.queryByText('技术细节') !== null).toBe(details);
    expect(screen.queryByRole('button', { name: '复制诊断信息' })).toBeNull();
  });

  it('a form mistake takes the place of the controller notice', () => {
    renderWith({ notice: { message: '已退出账号。', error: false } });
    expect(screen.getByText('已退出账号。')).toBeTruthy();
    fireEvent.submit(addressForm());
    expect(screen.getByRole('alert').textContent).toBe('请输入密码。');
    expect(screen.queryByText('已退出账号。')).toBeNull();
  });
});

describe('account entry button', () => {
  it('signed out: a user symbol and "登录"; signed in: the letter and the name', () => {
    const onOpen = vi.fn();
    const { rerender } = render(<AccountEntryButton signedIn={false} disabled={false} onOpen={onOpen} />);
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    expect(onOpen).toHaveBeenCalledTimes(1);
    rerender(<AccountEntryButton signedIn name={null} email="ada@example.com" status="已同步" disabled={false} onOpen={onOpen} />);
    const button = screen.getByRole('button', { name: '个人设置和信息' });
    expect(button.textContent).toBe('Aada已同步');
  });

  it('while the profile has not answered, shows no name rather than the e-mail name it would replace', () => {
    const { rerender } = render(<AccountEntryButton signedIn name={null} email="ada@example.com" nameKnown={false} disabled={false} onOpen={() => undefined} />);
    const button = screen.getByRole('button', { name: '个人设置和信息' });
    expect(button.textContent).toBe('');
    rerender(<AccountEntryButton signedIn name="Ada Lovelace" email="ada@example.com" nameKnown disabled={false} onOpen={() => undefined} />);
    expect(button.textContent).toBe('AAda Lovelace');
  });

  it.each([
    [false, null, false],
    [false, 'refreshing', false],
    [false, 'signing_out', true],
    [true, null, true],
  ])('view busy %s, activity %s: disabled %s', (viewBusy, activity, disabled) => {
    expect(entry_button_disabled(viewBusy, activity)).toBe(disabled);
  });
});

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode, useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../../frame/i18n/language';
import { install_quit_fallback, use_main_view_presence } from '../../frame/mainViewPresence';
import { fake_host } from '../../frame/testing/fakeHost';
import type { LocalSession } from '../accountAnswers';
import type { SignedOutReason } from '../cloudClient';
import type { CloudViewSession } from '../session';
import { AccountGate, type AccountGateServices } from './AccountGate';
import type { MainViewProps } from './mainViewContract';

const SESSION: CloudViewSession = { accountId: 'account-1', expiresAt: 4_000_000_000, nativeGeneration: 1 };

const TEXT = {
  checking: '正在检查登录状态…',
  desktopLine: '登录后使用云画布，在这台电脑和网页之间接着编辑。',
  webLine: '网页版需要登录，所有画布都保存在你的云端账号中。',
  unreadable: '无法读取这台电脑上保存的登录信息，请重新登录。',
  deviceLimit: '已在其他设备登录，这台已退出，未同步的修改已保留。',
  remote: '这台设备已被你在其他设备上退出登录，未同步的修改已保留。',
  expired: '登录已过期。请重新登录以打开云画布。',
  failed: '暂时无法完成登录，请检查网络后重试。',
};

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

interface Script {
  desktop?: boolean;
  local?: () => Promise<LocalSession>;
  me?: () => Promise<CloudViewSession | null>;
  reason?: SignedOutReason | null;
  unreadable?: boolean;
  signInBrowser?: (signal?: AbortSignal) => Promise<CloudViewSession>;
  openCloudWorkspace?: () => Promise<void>;
  deviceHint?: unknown;
  presence?: boolean;
}

// The main view as the gate sees it: it counts its live mounts and hands out its sign-out report.
function harness(script: Script = {}) {
  const live = { now: 0, most: 0, mounts: 0 };
  let signedOut: MainViewProps['onSignedOut'] | null = null;
  const props: MainViewProps[] = [];
  function MainView(given: MainViewProps) {
    if (script.presence) use_main_view_presence();
    props.push(given);
    signedOut = given.onSignedOut;
    useEffect(() => {
      live.now += 1;
      live.mounts += 1;
      live.most = Math.max(live.most, live.now);
      return () => {
        live.now -= 1;
      };
    }, []);
    return <div data-testid="main-view">main</div>;
  }
  const order: string[] = [];
  const client = {
    localSession: vi.fn(script.local ?? (async () => ({ state: 'none' }) as LocalSession)),
    me: vi.fn(async () => {
      order.push('me');
      return (script.me ?? (async () => null))();
    }),
    signedOutReason: () => script.reason ?? null,
    signInUnreadable: () => script.unreadable ?? false,
    signInBrowser: vi.fn(script.signInBrowser ?? (async () => SESSION)),
  };
  const services: AccountGateServices = {
    desktop: script.desktop ?? false,
    client,
    deviceHint: vi.fn(async () => script.deviceHint ?? null),
    cancelBrowserSignIn: vi.fn(async () => undefined),
    openCloudWorkspace: vi.fn(async () => {
      order.push('switch');
      await script.openCloudWorkspace?.();
      order.push('switched');
    }),
    navigate: vi.fn(),
    loadMainView: vi.fn(() => order.push('load')),
    settleLanguage: vi.fn(),
    MainView,
    LocalExport: () => <button type="button">导出本机画布（2）</button>,
  };
  const signOut = (notice: Parameters<MainViewProps['onSignedOut']>[0]) => act(() => signedOut?.(notice));
  return { services, client, live, props, order, signOut };
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

function shown(text: string): boolean {
  return screen.queryByText(text) !== null;
}

beforeEach(() => set_ui_language('zh-CN'));
afterEach(cleanup);

describe('AccountGate start-up', () => {
  const outcomes: ReadonlyArray<{
    name: string;
    script: Script;
    main: boolean;
    notice: string | null;
    asksMe: boolean;
  }> = [
    { name: 'desktop, stored session', script: { desktop: true, local: async () => ({ state: 'stored', session: SESSION }) }, main: true, notice: null, asksMe: false },
    { name: 'desktop, none', script: { desktop: true }, main: false, notice: null, asksMe: false },
    { name: 'desktop, none and unreadable', script: { desktop: true, unreadable: true }, main: false, notice: TEXT.unreadable, asksMe: false },
    { name: 'desktop, none after a remote sign-out of the last run', script: { desktop: true, reason: 'remote' }, main: false, notice: TEXT.remote, asksMe: false },
    { name: 'desktop, expired, service still knows it', script: { desktop: true, local: async () => ({ state: 'expired' }), me: async () => SESSION }, main: true, notice: null, asksMe: true },
    { name: 'desktop, expired and gone', script: { desktop: true, local: async () => ({ state: 'expired' }) }, main: false, notice: TEXT.expired, asksMe: true },
    { name: 'desktop, expired, device limit', script: { desktop: true, local: async () => ({ state: 'expired' }), reason: 'device_limit' }, main: false, notice: TEXT.deviceLimit, asksMe: true },
    { name: 'web, session', script: { me: async () => SESSION }, main: true, notice: null, asksMe: true },
    { name: 'web, none', script: {}, main: false, notice: null, asksMe: true },
    { name: 'web, signed out remotely', script: { reason: 'remote' }, main: false, notice: TEXT.remote, asksMe: true },
  ];

  it.each(outcomes)('$name', async ({ script, main, notice, asksMe }) => {
    const { services, client } = harness(script);
    render(<AccountGate services={services} />);
    expect(shown(TEXT.checking)).toBe(true);
    await settle();
    expect(screen.queryByTestId('main-view') !== null).toBe(main);
    expect(client.me).toHaveBeenCalledTimes(asksMe ? 1 : 0);
    expect(services.loadMainView).toHaveBeenCalled();
    if (!main) {
      expect(shown(script.desktop ? TEXT.desktopLine : TEXT.webLine)).toBe(true);
      expect(screen.getByRole('button', { name: '登录或注册' })).toBeTruthy();
      for (const text of [TEXT.unreadable, TEXT.expired, TEXT.deviceLimit, TEXT.remote]) expect(shown(text)).toBe(text === notice);
    }
    // The local export is a desktop offer only.
    expect(screen.queryByText('导出本机画布（2）') !== null).toBe(!main && script.desktop === true);
  });

  it('web: opens the account cloud workspace before the main view, loading its code already', async () => {
    const switching = deferred<void>();
    const { services, order } = harness({ me: async () => SESSION, openCloudWorkspace: () => switching.promise });
    render(<AccountGate services={services} />);
    await settle();
    expect(services.openCloudWorkspace).toHaveBeenCalledWith(SESSION);
    expect(screen.queryByTestId('main-view')).toBeNull();
    expect(shown(TEXT.checking)).toBe(true);
    switching.resolve();
    await settle();
    expect(screen.getByTestId('main-view')).toBeTruthy();
    expect(order).toEqual(['me', 'switch', 'switched', 'load']);
  });

  it('web: signed in after leaving a shared canvas, goes back to it once; a marker of another shape is dropped', async () => {
    const token = 'k'.repeat(43);
    for (const [marker, expected] of [[`/s/${token}`, `/s/${token}`], [`/s/${token}/../x`, null]] as const) {
      sessionStorage.setItem('plumweft-share-return', marker);
      const { services } = harness({ me: async () => SESSION });
      render(<AccountGate services={services} />);
      await settle();
      expect(sessionStorage.getItem('plumweft-share-return')).toBeNull();
      if (expected === null) {
        expect(services.navigate).not.toHaveBeenCalled();
        expect(screen.getByTestId('main-view')).toBeTruthy();
      } else {
        expect(services.navigate).toHaveBeenCalledWith(expected);
        expect(screen.queryByTestId('main-view')).toBeNull();
      }
      cleanup();
    }
  });

  it('web: a failed switch is a failed check, and the prompt button goes to /auth', async () => {
    const { services } = harness({ me: async () => SESSION, openCloudWorkspace: async () => Promise.reject(new Error('Workspace is already changing')) });
    render(<AccountGate services={services} />);
    await settle();
    expect(screen.queryByTestId('main-view')).toBeNull();
    expect(shown(TEXT.failed)).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '登录或注册' }));
    expect(services.navigate).toHaveBeenCalledWith('/auth?lang=zh-CN');
  });

  it('a failed check offers 重试, which checks again and recovers', async () => {
    let calls = 0;
    const { services, client } = harness({
      me: async () => {
        calls += 1;
        if (calls === 1) throw new Error('cloud_network_unavailable');
        return SESSION;
      },
    });
    render(<AccountGate services={services} />);
    await settle();
    expect(shown(TEXT.failed)).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    expect(shown(TEXT.checking)).toBe(true);
    await settle();
    expect(client.me).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId('main-view')).toBeTruthy();
  });

  it('a credential failure shows its message with the repair steps under 技术细节, and no 重试', async () => {
    const { services } = harness({
      desktop: true,
      local: async () => Promise.reject(new Error('cloud_credential_save_failed')),
      deviceHint: '0a1b2c3d',
    });
    const { container } = render(<AccountGate services={services} />);
    await settle();
    expect(shown('账号已验证，但无法在这台电脑上保存登录信息，所以没有登录。请重试，仍然失败时请查看技术细节。')).toBe(true);
    const detail = container.querySelector('details.technical-detail');
    expect(detail?.querySelector('summary')?.textContent).toBe('技术细节');
    expect(detail?.textContent).toContain('0a1b2c3d');
    expect(screen.queryByRole('button', { name: '重试' })).toBeNull();
    expect(services.deviceHint).toHaveBeenCalledTimes(1);
  });

  it('checks once and mounts the main view once under development double mounting', async () => {
    const { services, client, live } = harness({ desktop: true, local: async () => ({ state: 'stored', session: SESSION }) });
    const { rerender } = render(
      <StrictMode>
        <AccountGate services={services} />
      </StrictMode>,
    );
    await settle();
    rerender(
      <StrictMode>
        <AccountGate services={services} />
      </StrictMode>,
    );
    await settle();
    expect(client.localSession).toHaveBeenCalledTimes(1);
    expect(services.deviceHint).toHaveBeenCalledTimes(1);
    expect(screen.getAllByTestId('main-view')).toHaveLength(1);
    expect(live.now).toBe(1);
    expect(live.most).toBe(1);
  });
});

describe('AccountGate and the main view', () => {
  it('hands the main view the cloud-only flag and the device hint; its sign-out notice replaces it with the prompt', async () => {
    const { services, props, signOut, live } = harness({ desktop: true, local: async () => ({ state: 'stored', session: SESSION }), deviceHint: '0a1b2c3d' });
    render(<AccountGate services={services} />);
    await settle();
    expect(props.at(-1)).toMatchObject({ cloudOnly: false, deviceHint: '0a1b2c3d' });
    signOut({ message: TEXT.deviceLimit, error: true });
    expect(screen.queryByTestId('main-view')).toBeNull();
    expect(live.now).toBe(0);
    expect(shown(TEXT.deviceLimit)).toBe(true);
    expect(screen.getByRole('button', { name: '登录或注册' })).toBeTruthy();
  });

  it('web: the main view is cloud-only; a sign-out without notice shows the bare prompt', async () => {
    const { services, props, signOut } = harness({ me: async () => SESSION });
    render(<AccountGate services={services} />);
    await settle();
    expect(props.at(-1)?.cloudOnly).toBe(true);
    signOut(null);
    expect(shown(TEXT.webLine)).toBe(true);
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('AccountGate browser sign-in (desktop)', () => {
  it('is busy while the browser runs, hides the export, and opens the main view on success', async () => {
    const login = deferred<CloudViewSession>();
    const { services } = harness({ desktop: true, signInBrowser: () => login.promise });
    render(<AccountGate services={services} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '登录或注册' }));
    const busy = screen.getByRole('button', { name: '请在浏览器中完成登录…' });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole('button', { name: '取消' })).toBeTruthy();
    expect(screen.queryByText('导出本机画布（2）')).toBeNull();
    login.resolve(SESSION);
    await settle();
    expect(screen.getByTestId('main-view')).toBeTruthy();
  });

  it('取消 asks the core to abandon the sign-in and returns to the prompt without a message', async () => {
    let signal: AbortSignal | undefined;
    const login = deferred<CloudViewSession>();
    const { services } = harness({
      desktop: true,
      signInBrowser: (given) => {
        signal = given;
        return login.promise;
      },
    });
    render(<AccountGate services={services} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '登录或注册' }));
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(services.cancelBrowserSignIn).toHaveBeenCalledTimes(1);
    expect(signal?.aborted).toBe(true);
    login.reject(new Error('cloud_auth_request_required'));
    await settle();
    expect(screen.getByRole('button', { name: '登录或注册' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('导出本机画布（2）')).toBeTruthy();
  });

  it('a failed sign-in shows the failure with 重试', async () => {
    const { services } = harness({ desktop: true, signInBrowser: async () => Promise.reject(new Error('cloud_browser_login_expired')) });
    render(<AccountGate services={services} />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '登录或注册' }));
    await settle();
    expect(shown(TEXT.failed)).toBe(true);
    expect(screen.getByRole('button', { name: '重试' })).toBeTruthy();
  });
});

describe('quit while no main view is mounted', () => {
  it('the fallback answers a quit on the prompt, and leaves it to the main view once mounted', async () => {
    const host = fake_host();
    let exits = 0;
    host.answers.set('desktop_exit', () => {
      exits += 1;
      return null;
    });
    const stop = install_quit_fallback(host);
    try {
      const { services, signOut } = harness({ desktop: true, presence: true });
      render(<AccountGate services={services} />);
      await settle();
      host.fire('desktop-quit-request');
      expect(exits).toBe(1);
      expect(host.close_request()).toBe(true);
      fireEvent.click(screen.getByRole('button', { name: '登录或注册' }));
      await settle();
      expect(screen.getByTestId('main-view')).toBeTruthy();
      // The main view now owns quitting and closing.
      host.fire('desktop-quit-request');
      expect(exits).toBe(1);
      expect(host.close_request()).toBe(false);
      signOut(null);
      expect(host.close_request()).toBe(true);
    } finally {
      stop();
    }
  });
});

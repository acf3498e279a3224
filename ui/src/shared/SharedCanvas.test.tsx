// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PREFERENCES_KEY, set_ui_language } from '../frame/i18n/language';
import { LIVE_CANVAS, canvas, card } from '../live/testing/liveFixtures';
import SharedCanvas from './SharedCanvas';

const TOKEN = 'Q'.repeat(43);

beforeEach(() => {
  set_ui_language('zh-CN');
  localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ language: 'zh-CN' }));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function answer_snapshot(status: number, body: unknown) {
  const fetcher = vi.fn(async (_input: RequestInfo | URL, _init?: RequestInit) => new Response(JSON.stringify(body), { status }));
  vi.stubGlobal('fetch', fetcher);
  return fetcher;
}

describe('the shared-canvas page', () => {
  it('shows a watched canvas read only, with its name, status and the sign-in button', async () => {
    const fetcher = answer_snapshot(200, {
      manifest: { canvasId: LIVE_CANVAS, project: canvas([card('a')], { name: '周报' }), assets: [] },
      role: 'viewer',
      live: true,
      baseRevision: 'r1',
      seq: 1,
      generation: 0,
    });
    render(<SharedCanvas token={TOKEN} />);
    expect(screen.getByText('正在打开画布…')).toBeTruthy();
    await screen.findByText('只读');
    expect(screen.getByRole('heading', { name: '周报' })).toBeTruthy();
    expect(screen.getByText('已同步')).toBeTruthy();
    expect(screen.getByRole('button', { name: '登录' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: '添加素材' })).toBeNull();
    expect(fetcher.mock.calls[0]![0]).toBe(`/api/cloud/v1/shared/${TOKEN}/snapshot`);
  });

  it.each([
    ['a snapshot that is no canvas', 200, { manifest: { canvasId: LIVE_CANVAS, project: { id: 'x' }, assets: [] }, role: 'viewer' }, '无法打开分享画布。链接可能已关闭，或你的账号没有权限。'],
    ['a visitor who must sign in', 401, { code: 'session_required' }, '请登录获准访问的账号，然后重新打开链接。'],
  ])('shows the failure text for %s', async (_name, status, body, text) => {
    answer_snapshot(status, body);
    render(<SharedCanvas token={TOKEN} />);
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(screen.getByRole('heading', { name: '分享画布' })).toBeTruthy();
  });
});

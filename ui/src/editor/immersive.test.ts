import { beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language';
import { toggleImmersive, toggleWindowPin, windowDragHandler, type ImmersiveResets, type WindowServices } from './immersive';

beforeEach(() => set_ui_language('zh-CN'));

function services(desktop: boolean, fail?: Error): WindowServices {
  const answer = () => (fail === undefined ? Promise.resolve(null) : Promise.reject(fail));
  return { desktop, startDragging: vi.fn(answer), setAlwaysOnTop: vi.fn(answer) };
}

describe('toggleImmersive', () => {
  it('clears the selection, tool, menus, pop-over, search and the text selection both ways', () => {
    document.body.innerHTML = '<p id="text">some words</p>';
    const resets: ImmersiveResets = {
      clearSelection: vi.fn(),
      selectTool: vi.fn(),
      closeTitleMenu: vi.fn(),
      closeContextMenu: vi.fn(),
      closeAlignment: vi.fn(),
      clearSearch: vi.fn(),
    };
    for (const [from, to] of [[false, true], [true, false]] as const) {
      const range = document.createRange();
      range.selectNodeContents(document.getElementById('text') as HTMLElement);
      window.getSelection()?.addRange(range);
      expect(toggleImmersive(from, resets)).toBe(to);
      expect(window.getSelection()?.toString()).toBe('');
    }
    for (const reset of Object.values(resets)) expect(reset).toHaveBeenCalledTimes(2);
  });
});

describe('windowDragHandler', () => {
  it('moves the desktop window and shows a failure as an error', async () => {
    const failure = new Error('drag refused');
    const window = services(true, failure);
    const showError = vi.fn();
    windowDragHandler(window, showError)?.();
    await vi.waitFor(() => expect(showError).toHaveBeenCalledWith(failure));
    expect(window.startDragging).toHaveBeenCalledTimes(1);
  });

  it('gives the browser no window drag', () => {
    expect(windowDragHandler(services(false), vi.fn())).toBeUndefined();
  });
});

describe('toggleWindowPin', () => {
  it.each([
    ['pins an unpinned desktop window', true, false, undefined, true, [[true]]],
    ['unpins a pinned one', true, true, undefined, false, [[false]]],
    ['keeps the remembered state when the host fails', true, false, new Error('no'), false, [[true]]],
    ['the browser only says where it works', false, false, undefined, false, []],
  ])('%s', async (_name, desktop, pinned, fail, remembered, calls) => {
    const window = services(desktop, fail);
    const feedback = { showMessage: vi.fn(), showError: vi.fn() };
    expect(await toggleWindowPin(pinned, window, feedback)).toBe(remembered);
    expect(vi.mocked(window.setAlwaysOnTop).mock.calls).toEqual(calls);
    expect(feedback.showError.mock.calls).toEqual(fail === undefined ? [] : [[fail]]);
    expect(feedback.showMessage.mock.calls).toEqual(desktop ? [] : [['窗口置顶请在桌面版中使用']]);
  });
});

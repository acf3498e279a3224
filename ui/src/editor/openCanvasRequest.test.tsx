// @vitest-environment jsdom
import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CanvasRow, CloudState } from '../cloud/cloudControllerTypes';
import { row } from './canvases/canvasRowFixtures';
import { OPEN_CANVAS_TEXTS, OPEN_CANVAS_WAIT_MS, useOpenCanvasRequest, type OpenCanvasInputs, type OpenCanvasSource } from './openCanvasRequest';

// The core's pending canvas: a link replaces what is pending, a take empties it, and the
// event goes to every listener, as the desktop program does it.
function fakeCore() {
  let pending: string | null = null;
  const listeners = new Set<() => void>();
  const source: OpenCanvasSource & { takes: number; failNext: boolean } = {
    takes: 0,
    failNext: false,
    take: async () => {
      source.takes += 1;
      if (source.failNext) {
        // The answer is lost on its way: the core has already let go of the id.
        source.failNext = false;
        pending = null;
        throw new Error('IPC call desktop_take_open_canvas failed');
      }
      const taken = pending;
      pending = null;
      return taken;
    },
    listen: (onPending) => {
      listeners.add(onPending);
      return () => listeners.delete(onPending);
    },
  };
  return {
    source,
    listeners,
    park: (id: string) => {
      pending = id;
    },
    link: async (id: string) => {
      pending = id;
      await act(async () => listeners.forEach((listener) => listener()));
    },
  };
}

interface View {
  rows?: readonly CanvasRow[];
  signedIn?: boolean;
  activity?: string | null;
  switching?: boolean;
  mediaBusy?: boolean;
  /** The start-up check has ended; by default it has. */
  checked?: boolean;
  /** The account's quota (and with it its list) arrived; by default it has. */
  listed?: boolean;
  online?: boolean;
}

function cloudState(view: View): CloudState {
  return {
    canvases: view.rows ?? [],
    signedIn: view.signedIn ?? true,
    online: view.online ?? true,
    available: true,
    reachable: true,
    activity: view.activity ?? null,
    quota: view.listed === false ? null : { liveCanvasLimit: null, liveCanvasCount: 0 },
    session: { accountId: 'account-1', expiresAt: 0 },
    legacyCanvases: [],
    welcome: 'idle',
  };
}

function mount(core: ReturnType<typeof fakeCore>, view: View, openCanvas = vi.fn(async (_row: CanvasRow) => true)) {
  const showError = vi.fn();
  const showAccountPanel = vi.fn();
  const inputsOf = (next: View): OpenCanvasInputs => ({
    cloud: { state: cloudState(next) },
    accountChecked: next.checked ?? true,
    switching: next.switching ?? false,
    mediaBusy: next.mediaBusy ?? false,
    openCanvas,
    showError,
    showAccountPanel,
  });
  const hook = renderHook((next: View) => useOpenCanvasRequest(inputsOf(next), core.source), { initialProps: view });
  return {
    openCanvas,
    opened: () => openCanvas.mock.calls.map(([opened]) => opened.id),
    showError,
    showAccountPanel,
    show: (next: View) => act(async () => hook.rerender(next)),
    unmount: () => hook.unmount(),
  };
}

// Lets the answers of take and open settle.
const settle = () => act(async () => undefined);
const wait = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

const ACCOUNT_ROWS = [row('c-one'), row('c-two'), row('c-three')];

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('useOpenCanvasRequest', () => {
  it('takes the id waiting at mount and opens its cloud row; the request then ends without a banner', async () => {
    const core = fakeCore();
    core.park('c-two');
    const view = mount(core, { rows: ACCOUNT_ROWS });
    await settle();
    expect(view.opened()).toEqual(['c-two']);
    await wait(OPEN_CANVAS_WAIT_MS * 2);
    await view.show({ rows: ACCOUNT_ROWS, activity: null });
    expect(view.openCanvas).toHaveBeenCalledTimes(1);
    expect(view.showError).not.toHaveBeenCalled();
  });

  it('the newest id wins: links arriving before the list shows them leave only the last one', async () => {
    const core = fakeCore();
    const view = mount(core, { rows: [] });
    await settle();
    await core.link('c-one');
    await core.link('c-three');
    await core.link('c-two');
    expect(view.openCanvas).not.toHaveBeenCalled();
    await view.show({ rows: ACCOUNT_ROWS });
    expect(view.opened()).toEqual(['c-two']);
  });

  it('a failed or empty take leaves the requested id as it was', async () => {
    const core = fakeCore();
    const view = mount(core, { rows: [] });
    await settle();
    await core.link('c-one');
    core.source.failNext = true;
    await core.link('c-three');
    await act(async () => core.listeners.forEach((listener) => listener()));  // pending is empty now
    await view.show({ rows: ACCOUNT_ROWS });
    expect(view.opened()).toEqual(['c-one']);
  });

  it.each<[string, View]>([
    ['an account activity runs', { activity: 'upload' }],
    ['the workspace is switching', { switching: true }],
    ['a media operation runs', { mediaBusy: true }],
    ['the row is a local canvas', { rows: [row('c-one', { kind: 'local', origin: 'local' })] }],
    ["the row is another account's", { rows: [row('c-one', { otherAccount: true })] }],
    ['the list has another canvas only', { rows: [row('c-other')] }],
  ])('waits while %s, and opens once the view allows it', async (_case, blocking) => {
    const core = fakeCore();
    core.park('c-one');
    const view = mount(core, { rows: ACCOUNT_ROWS, ...blocking });
    await settle();
    await wait(OPEN_CANVAS_WAIT_MS - 1000);
    expect(view.openCanvas).not.toHaveBeenCalled();
    await view.show({ rows: ACCOUNT_ROWS });
    expect(view.opened()).toEqual(['c-one']);
    await wait(OPEN_CANVAS_WAIT_MS);
    expect(view.showError).not.toHaveBeenCalled();
  });

  it('a link that arrives during a switch opens when the switch is over', async () => {
    const core = fakeCore();
    const view = mount(core, { rows: ACCOUNT_ROWS });
    await settle();
    await view.show({ rows: ACCOUNT_ROWS, switching: true });
    await core.link('c-three');
    expect(view.openCanvas).not.toHaveBeenCalled();
    await view.show({ rows: ACCOUNT_ROWS, switching: false });
    expect(view.opened()).toEqual(['c-three']);
  });

  it.each([
    ['signed in', true, OPEN_CANVAS_TEXTS.notFound, 0],
    ['signed out', false, OPEN_CANVAS_TEXTS.signedOut, 1],
  ])('%s, an id the list never shows ends after 12 s with its banner', async (_case, signedIn, banner, panels) => {
    const core = fakeCore();
    core.park('c-missing');
    const view = mount(core, { rows: ACCOUNT_ROWS, signedIn });
    await settle();
    await wait(OPEN_CANVAS_WAIT_MS - 1);
    expect(view.showError).not.toHaveBeenCalled();
    await wait(1);
    expect(view.showError.mock.calls).toEqual([[banner]]);
    expect(view.showAccountPanel).toHaveBeenCalledTimes(panels);
    // The request is over: the canvas appearing later opens nothing.
    await view.show({ rows: [...ACCOUNT_ROWS, row('c-missing')], signedIn });
    expect(view.openCanvas).not.toHaveBeenCalled();
  });

  it('signed out, the rows left in the list are not opened', async () => {
    const core = fakeCore();
    core.park('c-one');
    const view = mount(core, { rows: ACCOUNT_ROWS, signedIn: false });
    await settle();
    expect(view.openCanvas).not.toHaveBeenCalled();
  });

  it('a newer link starts the wait again, and only its own end shows a banner', async () => {
    const core = fakeCore();
    core.park('c-missing');
    const view = mount(core, { rows: ACCOUNT_ROWS });
    await settle();
    await wait(8000);
    await core.link('c-missing');  // the same id again: a request of its own
    await wait(OPEN_CANVAS_WAIT_MS - 1);
    expect(view.showError).not.toHaveBeenCalled();
    await wait(1);
    expect(view.showError).toHaveBeenCalledTimes(1);
  });

  it('a link that arrives while another canvas is opening goes next; the first success does not end it', async () => {
    const core = fakeCore();
    core.park('c-one');
    const answers: ((opened: boolean) => void)[] = [];
    const openCanvas = vi.fn((_row: CanvasRow) => new Promise<boolean>((resolve) => answers.push(resolve)));
    const view = mount(core, { rows: ACCOUNT_ROWS }, openCanvas);
    await settle();
    await core.link('c-three');
    expect(view.opened()).toEqual(['c-one']);
    await act(async () => answers[0]?.(true));
    expect(view.opened()).toEqual(['c-one', 'c-three']);
    await act(async () => answers[1]?.(true));
    await wait(OPEN_CANVAS_WAIT_MS);
    expect(view.showError).not.toHaveBeenCalled();
  });

  it('a failed opening keeps the request: it is tried again at the next change and still ends after 12 s', async () => {
    const core = fakeCore();
    core.park('c-one');
    const openCanvas = vi.fn(async (_row: CanvasRow) => false);
    const view = mount(core, { rows: ACCOUNT_ROWS }, openCanvas);
    await settle();
    expect(openCanvas).toHaveBeenCalledTimes(1);
    await view.show({ rows: [...ACCOUNT_ROWS] });
    expect(openCanvas).toHaveBeenCalledTimes(2);
    await wait(OPEN_CANVAS_WAIT_MS);
    expect(view.showError.mock.calls).toEqual([[OPEN_CANVAS_TEXTS.notFound]]);
  });

  // A link that launched the program is taken while the account is still starting; on a
  // loaded machine that start alone may take longer than the whole wait.
  it.each<[string, View, View]>([
    ['the sign-in check has not begun', { checked: false, signedIn: false }, {}],
    ['the sign-in check runs', { activity: 'checking', signedIn: false }, {}],
    ["signed in, the account's list is not known yet", { listed: false }, {}],
    ['signed in offline, the list not known yet, then the check is over', { listed: false, online: false, checked: false }, { listed: false, online: false }],
    ['the check runs, then ends signed out', { activity: 'checking', signedIn: false }, { signedIn: false }],
  ])('the wait begins once the start-up work is over: %s', async (_case, starting, over) => {
    const core = fakeCore();
    core.park('c-two');
    const view = mount(core, { ...starting, rows: [] });
    await settle();
    await wait(OPEN_CANVAS_WAIT_MS * 3);
    expect(view.showError).not.toHaveBeenCalled();
    // Over, without the canvas in the list: twelve seconds from now, not from the link.
    await view.show({ ...over, rows: ACCOUNT_ROWS.filter((candidate) => candidate.id !== 'c-two') });
    await wait(OPEN_CANVAS_WAIT_MS - 1);
    expect(view.showError).not.toHaveBeenCalled();
    if (over.signedIn === false) {
      await wait(1);
      expect(view.showError.mock.calls).toEqual([[OPEN_CANVAS_TEXTS.signedOut]]);
      return;
    }
    await view.show({ ...over, rows: ACCOUNT_ROWS });
    expect(view.opened()).toEqual(['c-two']);
    await wait(OPEN_CANVAS_WAIT_MS);
    expect(view.showError).not.toHaveBeenCalled();
  });

  // The account's first downloads may bring the canvas in inside a workspace reload that
  // outlasts the wait.
  it.each<[string, readonly CanvasRow[], string[], unknown[]]>([
    ['a switch brings the canvas in: it opens', ACCOUNT_ROWS, ['c-two'], []],
    ['the list still lacks it: the banner', [row('c-one')], [], [[OPEN_CANVAS_TEXTS.notFound]]],
  ])('a wait that runs out while the view is busy ends at its next idle moment: %s', async (_case, after, opened, banners) => {
    const core = fakeCore();
    core.park('c-two');
    const view = mount(core, { rows: [row('c-one')] });
    await settle();
    await view.show({ rows: [row('c-one')], switching: true });
    await wait(OPEN_CANVAS_WAIT_MS * 2);
    expect(view.showError).not.toHaveBeenCalled();
    await view.show({ rows: after });
    expect(view.opened()).toEqual(opened);
    expect(view.showError.mock.calls).toEqual(banners);
  });

  it.each([
    ['opens', true, []],
    ['fails', false, [[OPEN_CANVAS_TEXTS.notFound]]],
  ])('an opening still running when the wait is over decides the end: it %s', async (_case, outcome, banners) => {
    const core = fakeCore();
    core.park('c-one');
    let answer: (opened: boolean) => void = () => undefined;
    const openCanvas = vi.fn((_row: CanvasRow) => new Promise<boolean>((resolve) => (answer = resolve)));
    const view = mount(core, { rows: ACCOUNT_ROWS }, openCanvas);
    await settle();
    await wait(OPEN_CANVAS_WAIT_MS * 2);
    expect(view.showError).not.toHaveBeenCalled();
    await act(async () => answer(outcome));
    expect(view.showError.mock.calls).toEqual(banners);
    await view.show({ rows: [...ACCOUNT_ROWS] });
    expect(openCanvas).toHaveBeenCalledTimes(1);
  });

  it('after unmount, neither a link nor the end of the wait does anything', async () => {
    const core = fakeCore();
    core.park('c-missing');
    const view = mount(core, { rows: ACCOUNT_ROWS });
    await settle();
    view.unmount();
    expect(core.listeners.size).toBe(0);
    await wait(OPEN_CANVAS_WAIT_MS);
    expect(view.showError).not.toHaveBeenCalled();
  });
});

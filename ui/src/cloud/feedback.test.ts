import { afterEach, describe, expect, it, vi } from 'vitest';
import { fake_host, type FakeHost } from '../frame/testing/fakeHost';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

type FeedbackModule = typeof import('./feedback');
let feedback: FeedbackModule;
let host: FakeHost;

async function load(desktop: boolean) {
  vi.resetModules();
  globalThis.__PLUMWEFT_DESKTOP__ = desktop;
  host = fake_host();
  (await import('../frame/bridge/transport')).set_host_transport(host);
  (await import('../frame/i18n/language')).set_ui_language('zh-CN');
  feedback = await import('./feedback');
}

afterEach(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

describe('feedback payload', () => {
  it('trims, leaves out an empty address and names the platform', async () => {
    await load(true);
    expect(feedback.feedback_payload({ message: '  多一点快捷键 \n', contactEmail: '   ' })).toEqual({
      message: '多一点快捷键',
      appVersion: feedback.APP_DISPLAY_VERSION,
      platform: 'linux',
      language: 'zh-CN',
    });
    await load(false);
    expect(feedback.feedback_payload({ message: 'x', contactEmail: ' a@b.c ' })).toMatchObject({
      contactEmail: 'a@b.c',
      platform: 'web',
    });
  });

  it.each([
    ['', false],
    ['   ', false],
    ['a', true],
    [`  ${'字'.repeat(2000)}  `, true],
    ['字'.repeat(2001), false],
    // Astral characters are one code point each, two UTF-16 units.
    ['😀'.repeat(2000), true],
    ['😀'.repeat(2001), false],
  ])('message %# sendable: %s', async (message, ok) => {
    await load(true);
    expect(feedback.can_send_feedback(message)).toBe(ok);
  });
});

describe('submit_feedback on the desktop', () => {
  it.each([
    ['cloud_feedback_rate_limited', 'rate_limited', '提交得有点频繁，请过一会儿再试。'],
    ['cloud_feedback_invalid', 'invalid', '请检查联系邮箱是否填写正确。'],
    ['cloud_feedback_unavailable', 'unavailable', '暂时无法提交，请稍后再试，也可以发邮件到 feedback@plumweft.example。'],
    ['cloud_network_unavailable', 'unavailable', '暂时无法提交，请稍后再试，也可以发邮件到 feedback@plumweft.example。'],
  ])('%s is %s', async (text, failure, message) => {
    await load(true);
    host.answers.set('cloud_feedback', () => {
      throw new Error(text);
    });
    const error = await feedback.submit_feedback({ message: 'hi', contactEmail: '' }).catch((e: unknown) => e);
    expect(error).toMatchObject({ failure });
    expect(feedback.feedback_failure_message(error)).toBe(message);
  });

  it('sends the payload through cloud_feedback', async () => {
    await load(true);
    const seen: unknown[] = [];
    host.answers.set('cloud_feedback', (args) => {
      seen.push(args);
      return null;
    });
    await feedback.submit_feedback({ message: ' hi ', contactEmail: '' });
    expect(seen).toEqual([{ feedback: feedback.feedback_payload({ message: 'hi', contactEmail: '' }) }]);
  });
});

describe('submit_feedback in the web edition', () => {
  it.each([
    [201, null],
    [200, 'unavailable'],
    [429, 'rate_limited'],
    [422, 'invalid'],
    [413, 'invalid'],
    [500, 'unavailable'],
  ])('status %i', async (status, failure) => {
    await load(false);
    const fetcher = vi.fn(async () => new Response('{}', { status })) as unknown as typeof fetch;
    const outcome = await feedback.submit_feedback({ message: 'hi', contactEmail: '' }, fetcher).then(
      () => null,
      (e: { failure: string }) => e.failure,
    );
    expect(outcome).toBe(failure);
    const [url, init] = (fetcher as unknown as ReturnType<typeof vi.fn>).mock.calls[0] as [string, RequestInit];
    expect(url).toBe(`${globalThis.location.origin}/api/cloud/v1/feedback`);
    expect(init).toMatchObject({
      method: 'POST',
      headers: { Accept: 'application/json', 'Content-Type': 'application/json', 'X-Plumweft-CSRF': '1' },
      credentials: 'same-origin',
      cache: 'no-store',
      redirect: 'error',
    });
    expect(JSON.parse(init.body as string)).toMatchObject({ message: 'hi', platform: 'web' });
  });

  it('a failed fetch is unavailable', async () => {
    await load(false);
    const fetcher = (() => Promise.reject(new TypeError('offline'))) as unknown as typeof fetch;
    await expect(feedback.submit_feedback({ message: 'hi', contactEmail: '' }, fetcher)).rejects.toMatchObject({
      failure: 'unavailable',
    });
  });
});

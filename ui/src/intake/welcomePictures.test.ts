import { describe, expect, it, vi } from 'vitest';
import { WELCOME_PICTURES } from '../model/welcome';
import { loadWelcomePictures, WELCOME_PICTURE_TIMEOUT_MS, type WelcomeImporter } from './welcomePictures';

type Answer = Response | Error;

function deps(answers: Record<string, Answer>) {
  const requested: { url: string; timeout: boolean }[] = [];
  const fake = vi.fn(async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = String(input);
    requested.push({ url, timeout: init?.signal instanceof AbortSignal });
    const answer = answers[url.slice(url.lastIndexOf('/') + 1)] ?? new Response('x');
    if (answer instanceof Error) throw answer;
    return answer;
  }) as unknown as typeof globalThis.fetch;
  return { deps: { fetch: fake, base: 'https://127.0.0.1:8443/app/canvas?id=1' }, requested };
}

const importer: WelcomeImporter = async (file) => ({ id: `stored-${file.name}`, name: file.name, mime: file.type });

describe('loadWelcomePictures', () => {
  it('requests the three pictures from the origin’s /welcome/ and stores each with its name and type', async () => {
    const { deps: d, requested } = deps({});
    const files: File[] = [];
    const assets = await loadWelcomePictures(async (file) => {
      files.push(file);
      return importer(file);
    }, d);
    expect(requested.map((request) => request.url).sort()).toEqual(
      Object.values(WELCOME_PICTURES).map((name) => `https://127.0.0.1:8443/welcome/${name}`).sort(),
    );
    expect(requested.every((request) => request.timeout)).toBe(true);
    expect(files.map((file) => [file.name, file.type]).sort()).toEqual([
      [WELCOME_PICTURES.devices, 'image/webp'],
      [WELCOME_PICTURES.drag, 'image/gif'],
      [WELCOME_PICTURES.together, 'image/webp'],
    ]);
    expect(assets).toEqual({
      drag: { id: `stored-${WELCOME_PICTURES.drag}`, name: WELCOME_PICTURES.drag, mime: 'image/gif' },
      devices: { id: `stored-${WELCOME_PICTURES.devices}`, name: WELCOME_PICTURES.devices, mime: 'image/webp' },
      together: { id: `stored-${WELCOME_PICTURES.together}`, name: WELCOME_PICTURES.together, mime: 'image/webp' },
    });
    expect(WELCOME_PICTURE_TIMEOUT_MS).toBe(10_000);
  });

  it('leaves out, without a word, a picture whose answer is not OK, whose request fails or whose import fails', async () => {
    const { deps: d } = deps({
      [WELCOME_PICTURES.drag]: new Response('gone', { status: 404 }),
      [WELCOME_PICTURES.devices]: new DOMException('timed out', 'TimeoutError') as unknown as Error,
    });
    const assets = await loadWelcomePictures(async (file) => {
      if (file.name === WELCOME_PICTURES.together) throw new Error('disk full');
      return importer(file);
    }, d);
    expect(assets).toEqual({});

    const { deps: partly } = deps({ [WELCOME_PICTURES.drag]: new Response('', { status: 500 }) });
    expect(Object.keys(await loadWelcomePictures(importer, partly)).sort()).toEqual(['devices', 'together']);
  });
});

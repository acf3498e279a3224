// The link preview on the desktop through the operation table: the page from
// fetch_web_page, its picture through import_remote_image.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InvokeArgs, InvokeOptions } from '../frame/bridge/transport.ts';
import type { IntakeHost } from './intakeOperations.ts';

interface Sent {
  command: string;
  args: InvokeArgs | undefined;
}

const ASSET = { id: '0b5e4f0e-1c1a-4c8e-9a57-2f0e7c3d9a10.png', name: 'p.png', mime: 'image/png', size: 3 };

let sent: Sent[];
let answer: (command: string) => unknown;
let bridge: typeof import('../frame/bridge/workspaceBridge.ts');
let operations: typeof import('../editor/operations.ts');
let uninstall: () => void;

beforeEach(async () => {
  vi.resetModules();
  sent = [];
  answer = () => ASSET;
  const transport = (await import('../frame/testing/fakeHost.ts')).fake_host();
  transport.invoke = async (command: string, args?: InvokeArgs, _options?: InvokeOptions) => {
    sent.push({ command, args });
    const value = answer(command);
    if (value instanceof Error) throw value;
    return value;
  };
  (await import('../frame/bridge/transport.ts')).set_host_transport(transport);
  bridge = await import('../frame/bridge/workspaceBridge.ts');
  operations = await import('../editor/operations.ts');
  const host = {
    desktop: true,
    fetch: vi.fn(async () => {
      throw new Error('the desktop never fetches in the page');
    }),
  } as unknown as IntakeHost;
  uninstall = (await import('./installIntake.ts')).installIntakeOperations(host);
});

afterEach(() => uninstall());

describe('fetchLinkPreview on the desktop', () => {
  const gbkPage = '<meta charset="gb2312"><title>\xd6\xd0\xce\xc4</title><meta property="og:image" content="/p.png">';

  it('decodes the raw page by its charset, and stores the picture through import_remote_image', async () => {
    answer = (command) =>
      command === 'fetch_web_page' ? { html: 'garbled', url: 'https://site.example/a', rawBase64: btoa(gbkPage) } : ASSET;
    await expect(operations.editorOperations.fetchLinkPreview('https://site.example/')).resolves.toEqual({
      title: '中文',
      description: '',
      image: 'https://site.example/p.png',
      assetId: ASSET.id,
    });
    expect(sent.map((call) => [call.command, call.args])).toEqual([
      ['fetch_web_page', { url: 'https://site.example/', expectedGeneration: 0 }],
      ['import_remote_image', { url: 'https://site.example/p.png', expectedGeneration: 0 }],
    ]);
  });

  it('takes the html without raw bytes, and a refused picture leaves no asset', async () => {
    answer = (command) =>
      command === 'fetch_web_page'
        ? { html: '<title>Plain</title><meta property="og:image" content="https://10.0.0.1/p.png">', url: 'https://site.example/' }
        : new Error('不支持访问本机或局域网地址');
    await expect(operations.editorOperations.fetchLinkPreview('https://site.example/')).resolves.toEqual({
      title: 'Plain',
      description: '',
      image: 'https://10.0.0.1/p.png',
    });
  });

  it('is refused during a workspace switch', async () => {
    let release!: () => void;
    answer = () => new Promise((resolve) => (release = () => resolve(ASSET)));
    const running = operations.editorOperations.importFile(new File(['x'], 'a.png'));
    const transition = bridge.run_scope_transition(async () => undefined);
    await expect(operations.editorOperations.fetchLinkPreview('https://site.example/')).rejects.toThrow('Workspace is changing');
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    release();
    await running;
    await transition;
    expect(sent.map((call) => call.command)).toEqual(['import_bytes']);
  });
});

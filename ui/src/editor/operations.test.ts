import { afterEach, describe, expect, it } from 'vitest';
import { editorOperations, OPERATION_COMMANDS, provideOperation, type OperationName } from './operations.ts';

const restores: (() => void)[] = [];
afterEach(() => restores.splice(0).forEach((restore) => restore()));

describe('the operation table', () => {
  it.each(Object.entries(OPERATION_COMMANDS) as [OperationName, string][])('an empty %s entry rejects naming %s', async (name, command) => {
    restores.push(provideOperation(name, null));
    const call = editorOperations[name] as (...args: unknown[]) => Promise<unknown>;
    await expect(call()).rejects.toThrow(`Command ${command} not found`);
  });

  it('a filled entry is called with its arguments; a throwing one rejects; emptying restores the failure', async () => {
    restores.push(provideOperation('fetchLinkPreview', async (url) => ({ title: url, description: '' })));
    await expect(editorOperations.fetchLinkPreview('https://a.example/')).resolves.toEqual({ title: 'https://a.example/', description: '' });

    restores.push(
      provideOperation('importPackage', () => {
        throw new Error('boom');
      }),
    );
    await expect(editorOperations.importPackage()).rejects.toThrow('boom');

    restores.push(provideOperation('fetchLinkPreview', null));
    await expect(editorOperations.fetchLinkPreview('x')).rejects.toThrow('Command fetch_web_page not found');
  });
});

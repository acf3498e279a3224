// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { choose_route } from './routing';

const token = (n: number) => 'aZ0_-'.repeat(10).slice(0, n).padEnd(n, 'x');

describe('choose_route', () => {
  it.each<[string, boolean, string, string, unknown]>([
    ['desktop main window', true, '/', '', { view: 'account' }],
    ['desktop collector window', true, '/index.html', '?collector=1', { view: 'collector' }],
    ['collector with any value', true, '/', '?a=1&collector', { view: 'collector' }],
    ['desktop ignores a shared path', true, `/s/${token(43)}`, '', { view: 'account' }],
    ['shared canvas, 43 characters', false, `/s/${token(43)}`, '', { view: 'shared', token: token(43) }],
    ['shared canvas with a trailing slash', false, `/s/${token(43)}/`, '', { view: 'shared', token: token(43) }],
    ['42 characters open the editor', false, `/s/${token(42)}`, '', { view: 'web-editor' }],
    ['44 characters open the editor', false, `/s/${token(44)}`, '', { view: 'web-editor' }],
    ['a character outside the token alphabet', false, `/s/${token(42)}.`, '', { view: 'web-editor' }],
    ['a deeper path', false, `/s/${token(43)}/x`, '', { view: 'web-editor' }],
    ['web edition ignores the collector query', false, '/', '?collector=1', { view: 'web-editor' }],
  ])('%s', (_, desktop, pathname, search, expected) => {
    expect(choose_route(desktop, { pathname, search })).toEqual(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { errorText, failureText } from './errorText';

const cyclic: Record<string, unknown> = {};
cyclic.error = cyclic;

describe('errorText', () => {
  it.each([
    ['host text', 'database or disk is full', 'database or disk is full'],
    ['host text with surrounding blanks', '  attempt to write a readonly database\n', 'attempt to write a readonly database'],
    ['Error with a message', new Error('unable to open database file'), 'unable to open database file'],
    ['TypeError from the page itself', new TypeError("Cannot read properties of undefined (reading 'x')"), "Cannot read properties of undefined (reading 'x')"],
    ['SyntaxError from a reply that does not parse', (() => { try { JSON.parse('{broken'); } catch (e) { return e; } })(), expect.stringMatching(/.+/)],
    ['Error whose reason is in its cause', new Error('', { cause: 'database is locked' }), 'database is locked'],
    ['object with a message', { message: 'no such table: bookmarks' }, 'no such table: bookmarks'],
    ['host envelope that slipped through', { err: 'Command nope not found' }, 'Command nope not found'],
    ['object with a nested error', { error: { message: 'disk I/O error' } }, 'disk I/O error'],
    ['object with a reason', { reason: 'spawn failed' }, 'spawn failed'],
    ['object with an empty message and an error text', { message: '', error: 'busy' }, 'busy'],
    ['plain object without a known key', { code: 13 }, '{"code":13}'],
    ['number', 5, '5'],
    ['false', false, 'false'],
  ])('%s keeps the reason', (_name, rejection, shown) => {
    expect(errorText(rejection)).toEqual(shown);
  });

  it.each([
    ['undefined', undefined],
    ['null', null],
    ['empty text', ''],
    ['blank text', '   '],
    ['Error without a message', new Error()],
    ['Error with a blank message', new Error('  ')],
    ['empty object', {}],
    ['empty array', []],
    ['object with empty reason keys', { message: '', err: null }],
    ['a cycle with no text in it', cyclic],
    ['a symbol', Symbol('x')],
  ])('%s has no reason: "未知错误"', (_name, rejection) => {
    expect(errorText(rejection)).toBe('未知错误');
  });
});

describe('failureText', () => {
  it('joins what failed and why with a colon and one space', () => {
    expect(failureText('添加书签失败', 'NOT NULL constraint failed: bookmarks.title')).toBe(
      '添加书签失败: NOT NULL constraint failed: bookmarks.title',
    );
    expect(failureText('排序失败', undefined)).toBe('排序失败: 未知错误');
  });
});

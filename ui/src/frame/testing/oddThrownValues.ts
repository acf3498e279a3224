// Values code may throw that the error helpers and the error screen must still turn into
// text: each trips a plain String(), template literal, .message read or deep recursion.
const throwing = () => {
  throw new Error('trap');
};
const revoked = Proxy.revocable({}, {});
revoked.revoke();
const messageChain = (depth: number, inner: unknown) => {
  let error: unknown = inner;
  // Built without stack traces: a hundred thousand captured stacks only cost time.
  for (let i = 0; i < depth; i += 1) error = Object.create(Error.prototype, { message: { value: error } });
  return error;
};
const selfMessage = new Error('');
Object.defineProperty(selfMessage, 'message', { value: selfMessage });
const causeChain = (() => {
  let error: unknown = new Error('画布太大');
  for (let i = 0; i < 100_000; i += 1) error = Object.create(Error.prototype, { message: { value: '' }, cause: { value: error } });
  return new Error('outer', { cause: error });
})();

// Each case: a name, the value, and the text error_text reads from it.
export const ODD_THROWN_VALUES: ReadonlyArray<[string, unknown, string]> = [
  ['an object without a prototype', Object.create(null), '[object Object]'],
  ['a toString that throws', { toString: throwing }, '[object Object]'],
  ['a message that is a number', Object.assign(new Error(''), { message: 42 }), '42'],
  ['a message without a prototype', Object.assign(new Error(''), { message: Object.create(null) }), '[object Object]'],
  ['a message getter that throws', Object.defineProperty(new Error(''), 'message', { get: throwing }), ''],
  ['a proxy that throws on get', new Proxy({}, { get: throwing }), ''],
  ['a proxy that throws on every trap', new Proxy(new Error('x'), { get: throwing, getPrototypeOf: throwing }), ''],
  ['a revoked proxy', revoked.proxy, ''],
  ['a symbol', Symbol('boom'), 'Symbol(boom)'],
  ['an error whose message is an error, deeply', messageChain(100_000, '无法导入空文件'), '无法导入空文件'],
  ['an error that is its own message', selfMessage, ''],
  ['a deep cause chain', causeChain, 'outer'],
];

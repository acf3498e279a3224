// What counts as a raw-byte command body: an ArrayBuffer or any view of one (every typed
// array, DataView). Both the bridge that stamps the generation header and the transport
// that chooses between a byte body and JSON ask this one question.

export type ByteBody = ArrayBuffer | ArrayBufferView;

export function isByteBody(value: unknown): value is ByteBody {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

// The body's bytes as a Uint8Array over the same memory. A view of shared memory is copied:
// a request body must not change while it is sent.
export function byteBodyBytes(body: ByteBody): Uint8Array<ArrayBuffer> {
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (body.buffer instanceof ArrayBuffer) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  return new Uint8Array(new Uint8Array(body.buffer, body.byteOffset, body.byteLength));
}

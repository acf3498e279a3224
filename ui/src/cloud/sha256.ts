// SHA-256 as 64 lower-case hexadecimal digits; without imports, so a worker can hash with it.

export async function sha256_hex(bytes: BufferSource): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

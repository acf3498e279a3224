// Page addresses of stored files (web edition), with the file each names:
// the page's own policy does not let it fetch a blob: address back, so what
// needs the bytes of a shown file (scaled versions) asks here.

const blobs = new Map<string, Blob>();

export function objectAddressFor(blob: Blob): string {
  const address = URL.createObjectURL(blob);
  blobs.set(address, blob);
  return address;
}

export function blobOfAddress(address: string): Blob | undefined {
  return blobs.get(address);
}

export function revokeObjectAddress(address: string): void {
  URL.revokeObjectURL(address);
  blobs.delete(address);
}

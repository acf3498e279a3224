#!/usr/bin/env bash
# Writes the minisign vectors beside this script with the minisign tool:
# two throw-away keys (only their public halves are kept), three messages,
# and signatures in the hashed form, the legacy form and by the other key.
# Run again only to replace the vectors; the tests read what is committed.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/minisign
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -G -W -p "$work/other.pub" -s "$work/other.sec" >/dev/null
cp "$work/key.pub" "$work/other.pub" "$out/"

: >"$out/empty.bin"
printf 'hello\n' >"$out/short.bin"
# Larger than one read buffer, so the hash is fed in several pieces.
head -c 20000 /dev/urandom >"$out/long.bin"

for m in empty short long; do
  minisign -S -s "$work/key.sec" -m "$out/$m.bin" -x "$out/$m.minisig" -t "plumweft 1.2.0 linux-x86_64" >/dev/null
done
minisign -S -l -s "$work/key.sec" -m "$out/short.bin" -x "$out/short.legacy.minisig" -t "legacy form" >/dev/null
minisign -S -s "$work/other.sec" -m "$out/short.bin" -x "$out/short.other.minisig" -t "plumweft 1.2.0 linux-x86_64" >/dev/null
# The key as the program embeds it: the key file's text in base64.
base64 -w0 "$out/key.pub" >"$out/key.pub.b64"

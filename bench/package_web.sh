#!/usr/bin/env bash
# Sets the scene for bench/package_web.mjs: the test pages beside the web edition for the
# cloud service to serve.
# Usage: bench/package_web.sh <build dir> [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: package_web.sh <build dir> [rounds]}" && pwd)
for f in "$build/service/plumweft-cloud" "$build/ui-dist/index.html" "$build/ui-harness/harness/index.html"; do
  [ -e "$f" ] || { echo "missing $f"; exit 1; }
done
work=$(mktemp -d /tmp/pw-bench-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pages"
cp -r "$build/ui-dist/." "$work/pages/"
cp -r "$build/ui-harness/harness" "$work/pages/harness"
export PLUMWEFT_BUILD_DIR=$build PLUMWEFT_WEB_HARNESS_DIST=$work/pages
node "$here/package_web.mjs" "${2:-3}"

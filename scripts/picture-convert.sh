#!/usr/bin/env bash
# Makes the media surfaces' picture converter, Platform/UI/web/picture-convert.wasm, from its C source
# beside it (clang's WebAssembly target and wasm-ld: Debian's clang and lld). The module is kept in
# the tree, so a build needs neither; run this after changing the source. With --check it only tells
# whether the module kept is what the source makes (exit 1 if not, 2 without the compiler).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
web="$root/Platform/UI/web"
clang=""
for candidate in clang clang-16 clang-15 clang-14; do
  if command -v "$candidate" >/dev/null && command -v wasm-ld >/dev/null; then clang=$candidate; break; fi
done
if [[ -z "$clang" ]]; then
  echo "picture-convert: no clang with wasm-ld (apt-get install clang lld)" >&2
  exit 2
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$clang" --target=wasm32 -O3 -msimd128 -nostdlib -ffile-prefix-map="$root"=. \
  -Wl,--no-entry -Wl,--import-memory -Wl,--strip-all -o "$out/picture-convert.wasm" "$web/picture-convert.c"
if [[ "${1:-}" == --check ]]; then
  cmp -s "$out/picture-convert.wasm" "$web/picture-convert.wasm" || {
    echo "picture-convert: $web/picture-convert.wasm is not what picture-convert.c makes" >&2
    exit 1
  }
  exit 0
fi
cp "$out/picture-convert.wasm" "$web/picture-convert.wasm"

#!/usr/bin/env bash
# The Debian source package built as a Debian builder builds it
# (dpkg-buildpackage -us -uc) in a copy of the tree, so that nothing is
# written beside the checkout: the source package (.dsc, .tar.xz), the .deb,
# its debug symbols, .buildinfo and .changes land in OUT-DIR, beside the
# copied source, OUT-DIR/vaultrax-VERSION (what autopkgtest takes). The copy
# holds the files git does not ignore (all of the tree outside git); the
# tree itself is left as it is.
# usage: packaging/debian_build.sh OUT-DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$1
rm -rf "$out" && mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
copy="$out/vaultrax-$version"
mkdir "$copy"
if git -C "$top" rev-parse --show-toplevel >/dev/null 2>&1 &&
   [ "$(cd "$(git -C "$top" rev-parse --show-toplevel)" && pwd -P)" = "$(cd "$top" && pwd -P)" ]; then
  # The work tree's files that git knows or would take (not the ignored
  # ones), as they are now.
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' file; do
       if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
     done | xargs -0 cp -P --parents -t "$copy")
else
  tar -C "$top" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$copy" -xf -
fi
# The copy stays as it is, for autopkgtest to take as the source tree; the
# build happens in a copy of it, whose parent takes dpkg-buildpackage's
# output.
mkdir "$out/build"
cp -a "$copy" "$out/build/"
(cd "$out/build/$(basename "$copy")" && dpkg-buildpackage -us -uc) >"$out/build.log" 2>&1 \
  || { tail -n 40 "$out/build.log" >&2; echo "dpkg-buildpackage failed (the lines above are the last of $out/build.log)" >&2; exit 1; }
mv "$out"/build/*.deb "$out"/build/*.dsc "$out"/build/*.tar.* "$out"/build/*.buildinfo "$out"/build/*.changes "$out/"
rm -rf "$out/build"
ls "$out"/*.deb

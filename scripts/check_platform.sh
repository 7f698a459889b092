#!/usr/bin/env bash
# Checks that a built libzendra.so imports from the C library only what
# Android's C library offers at API level 24 (cmake/android-libc.txt), and
# nothing from glibc's extensions. Usage: check_platform.sh LIBZENDRA_SO
set -euo pipefail
lib=$1
allow=$(dirname "$0")/../cmake/android-libc.txt
mapfile -t allowed < <(grep -v '^\s*\(#\|$\)' "$allow")
bad=0
n=0
# Imports that glibc (libc, libm) satisfies carry a GLIBC_ version.
while read -r sym; do
  name=${sym%@*}
  n=$((n + 1))
  ok=0
  for a in "${allowed[@]}"; do [ "$name" = "$a" ] && { ok=1; break; }; done
  if [ $ok = 0 ]; then echo "import not known to be in Android's C library at API 24: $sym"; bad=1; fi
done < <(nm -D --undefined-only "$lib" | awk '{print $2}' | grep '@GLIBC_' | sort -u)
echo "$n C library imports of $lib checked against $allow"

# Headers that only glibc has.
root=$(cd "$(dirname "$0")/.." && pwd)
dirs=()
for d in common audio mp4 mkv avi flv asf rm subtitle detect include; do [ -d "$root/$d" ] && dirs+=("$root/$d"); done
if grep -rnE '#\s*include\s*<(execinfo|error|argp|obstack|features|printf|mcheck|fstab|gnu/[a-z_/]+)\.h>' "${dirs[@]}"; then
  echo "glibc-only header included"; bad=1
fi
exit $bad

#!/usr/bin/env bash
# Every ELF program and library the build made searches only absolute
# folders or folders relative to itself ($ORIGIN). An empty entry in a
# RUNPATH or RPATH ("a::b", or a trailing ':') makes the loader search the
# current directory, and so does a relative one: a library planted where a
# user happens to run a build-tree program would be loaded.
# usage: build_rpath_test.sh BUILD_DIR READELF
set -uo pipefail
build=$1
readelf=$2
[ -x "$readelf" ] || { echo "readelf not found"; exit 77; }

checked=0
failed=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  checked=$((checked + 1))
  paths=$("$readelf" -d "$file" 2>/dev/null | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]$/\2/p')
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    IFS=: read -r -a entries <<< "$path"
    if [ "${path: -1}" = ":" ] || [[ "$path" == :* ]] || [[ "$path" == *::* ]]; then
      echo "FAIL $file: empty entry in '$path'"
      failed=$((failed + 1))
      continue
    fi
    for entry in "${entries[@]}"; do
      case "$entry" in
        /*|'$ORIGIN'|'$ORIGIN/'*|'${ORIGIN}'|'${ORIGIN}/'*) ;;
        *) echo "FAIL $file: relative entry '$entry' in '$path'"; failed=$((failed + 1)) ;;
      esac
    done
  done <<< "$paths"
done < <(find "$build" -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) \
           -not -path '*/CMakeFiles/*' -print0)

echo "checked $checked ELF files"
[ "$checked" -gt 0 ] || { echo "FAIL no ELF file found under $build"; exit 1; }
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Compares the dynamic symbols that libKaveloSDK.so defines with its public headers: every
# function declared in include/ is exported, and nothing else is, but for the seams that
# cmake/KaveloSDK.map names (KvSleepMicroseconds, the type information of KvCamera and
# sdkinternal::GetImageInto).
#   exported_symbols_test.sh <libKaveloSDK.so> <include dir>
set -euo pipefail
lib=$1 include=$2

fail() { echo "FAILED: $*" >&2; exit 1; }

# The functions the public headers declare (a return type, then the name and its parenthesis).
declared=$(cat "$include"/*.h | sed -n -E 's/^(KAVELO_API )?[A-Za-z_][A-Za-z0-9_:<>, ]* (Kv[A-Za-z0-9_]*|HelloKaveloSDK)\(.*/\2/p' | sort -u)
[ "$(wc -l <<<"$declared")" -ge 90 ] || fail "read only $(wc -l <<<"$declared") function names from $include"

exported=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | c++filt | sed 's/\[abi:[a-z0-9]*\]//g' | sort -u)
[ -n "$exported" ] || fail "no dynamic symbols in $lib"

# Free functions at global scope: "Name(parameters)" with a plain name.
functions=$(sed -n -E 's/^([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' <<<"$exported" | sort -u)
others=$(grep -vE '^[A-Za-z_][A-Za-z0-9_]*\(' <<<"$exported" || true)

seam_functions="KvSleepMicroseconds"
seams=$(printf '%s\n' "typeinfo for KvCamera" "typeinfo name for KvCamera")
seam_prefix="sdkinternal::GetImageInto("

missing=$(comm -23 <(echo "$declared") <(echo "$functions"))
extra=$(comm -13 <(echo "$declared") <(echo "$functions") | grep -vxF "$seam_functions" || true)
unexpected=$(grep -vxF "$seams" <<<"$others" | grep -vF "$seam_prefix" || true)

status=0
if [ -n "$missing" ]; then
  echo "Declared in $include but not exported:" >&2; echo "$missing" | sed 's/^/  /' >&2; status=1
fi
if [ -n "$extra$unexpected" ]; then
  echo "Exported but not public:" >&2; printf '%s\n%s\n' "$extra" "$unexpected" | sed '/^$/d; s/^/  /' >&2; status=1
fi
for seam in KvSleepMicroseconds "typeinfo for KvCamera" "sdkinternal::GetImageInto"; do
  grep -qF "$seam" <<<"$exported" || { echo "The seam $seam is not exported" >&2; status=1; }
done
[ "$status" -eq 0 ] || fail "the library's dynamic symbols differ from its public interface"
echo "OK: $(wc -l <<<"$exported") dynamic symbols, $(wc -l <<<"$functions") functions"

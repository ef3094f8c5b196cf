#!/usr/bin/env bash
# Dependencies point one way: host/ never includes pkg/ or sdk/; sdk/ never includes host/ or pkg/;
# base/ includes nothing of ours but base/. Test-only files (tests, fixtures) may use testing/.
# examples/ are built against the installed client library: they include <orva/...> only.
set -euo pipefail
cd "$(dirname "$0")/.."
fail=0
check() {  # check <folder> <forbidden include prefixes...>
  local dir=$1; shift
  for prefix in "$@"; do
    if hits=$(git ls-files "$dir" | grep -E '\.(h|cc)$' |
        grep -vE '(_test\.cc|_fixture\.h|_testing\.h|test_util\.h)$' | xargs -r grep -nE "#include \"$prefix/" 2>/dev/null); then
      echo "layout: $dir must not include $prefix/:"; echo "$hits"; fail=1
    fi
  done
}
check base host pkg sdk testing
check host pkg sdk testing
check sdk host pkg testing
check examples base sdk host pkg testing
exit $fail

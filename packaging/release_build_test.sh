#!/usr/bin/env bash
# The package that ships is made from the release preset's build; the tests package, install and
# run the default build's programs. This checks that the two are built alike: every command that
# compiles, archives, links or generates what the release build makes, and every install rule,
# is the default build's own, so that a flag, an optimisation level or an install rule of the
# shipped build alone cannot go untested. The builds differ only in the service settings their
# generated headers hold (the tests talk to the service's stand-in). The release preset is
# configured, not built, in a scratch tree.
#   release_build_test.sh BUILD_DIR
# BUILD_DIR is the default build's tree.
set -euo pipefail
build_dir=$(realpath "$1")
source_dir=$(realpath "$(dirname "$0")/..")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
release=$tmp/release
(cd "$source_dir" && cmake --preset release -B "$release" >/dev/null)

# A tree's commands with its own location written as BUILD, one per line, sorted.
commands() {
  local dir=$1
  shift
  ninja -C "$dir" -t commands "$@" | sed "s#$dir#BUILD#g" | sort
}
# What the release tree builds: every output of a real rule, as a path either tree knows, but
# CMake's own targets (install, edit_cache, ...), which stand for everything a directory builds.
mapfile -t outputs < <(ninja -C "$release" -t targets all |
  awk -F': ' '$2 !~ /^(phony|CLEAN|HELP|RERUN_CMAKE)$/ && $1 !~ /CMakeFiles\/.*\.util$/ {
    print $1 }' | sed "s#^$release/##")
[ ${#outputs[@]} -gt 0 ] || { echo "FAIL: the release tree builds nothing"; exit 1; }

status=0
if ! diff <(commands "$release" "${outputs[@]}") <(commands "$build_dir" "${outputs[@]}") \
    >"$tmp/diff"; then
  echo "FAIL: the release build's commands (<) differ from the default build's (>):"
  cut -c1-400 "$tmp/diff" | head -40
  status=1
fi
# The install rules, but for the default prefix: the package names its own (/usr).
install_rules() {
  (cd "$1" && find . -name cmake_install.cmake | sort | while read -r f; do
     echo "== $f"
     grep -v '^ *set(CMAKE_INSTALL_PREFIX ' "$f" | sed "s#$1#BUILD#g"
   done)
}
if ! diff <(install_rules "$release") <(install_rules "$build_dir") >"$tmp/diff"; then
  echo "FAIL: the release build installs (<) otherwise than the default build (>):"
  head -40 "$tmp/diff"
  status=1
fi
exit $status

#!/usr/bin/env bash
# release_install_test.sh SOURCE SCRATCH EXAMPLES SQLI_DOUBLE
#
# The client library as a user builds it: the Release build of SOURCE that
# the top README gives for building by hand (no tests, no benchmarks), with
# no sanitizer (a sanitizer runtime defines symbols of its own, crypt among
# them, which would hide a library the link files fail to name) and with
# warnings as errors, so that it stays quiet, in SCRATCH/build; then
# client_library_test.sh on the install of the client library and its
# data, with the C compiler of the environment and no sanitizer flags.
set -euo pipefail
source=$1 scratch=$2 examples=$3 sqli_double=$4
here=$(cd "$(dirname "$0")" && pwd)

build=$scratch/build
mkdir -p "$scratch"
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDVZ_SANITIZE=OFF \
  -DDVZ_BUILD_TESTS=OFF -DDVZ_BUILD_BENCH=OFF -DDVZ_WERROR=ON -DCMAKE_C_COMPILER="${CC:-cc}" \
  -DCMAKE_CXX_COMPILER="${CXX:-c++}" >"$scratch/configure.log" ||
  { cat "$scratch/configure.log"; echo "release_install_test: configure failed" >&2; exit 1; }
cmake --build "$build" >"$scratch/build.log" ||
  { tail -n 60 "$scratch/build.log"; echo "release_install_test: build failed" >&2; exit 1; }
DVZ_EXAMPLE_FLAGS= DVZ_INSTALL_COMPONENTS="client gls-data oslib-data sqli-data samples" \
  exec bash "$here/client_library_test.sh" "$build" "$scratch/check" "$examples" "$sqli_double"

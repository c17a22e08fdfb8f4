#!/usr/bin/env bash
# client_library_test.sh BUILD SCRATCH EXAMPLES SQLI_DOUBLE
#
# Installs the build into SCRATCH (DESTDIR: every file, /var/opt included,
# lands below it), then checks what a program sees of the installed tree:
#  - every installed header compiles on its own as C with the installed
#    include directory alone, no test seam is installed, and the README's
#    header table (DVZ_README) names every header;
#  - the example builds through `pkg-config --cflags --libs dovariza` and
#    through find_package(Dovariza) in a project of C alone
#    (examples/CMakeLists.txt), with no path into the source tree;
#  - both builds run against the SQLI double: the rows fetched, then a
#    refused connect whose catalog text has its placeholder filled.
# Every wait has a deadline; the double is stopped on every exit.
set -euo pipefail
build=$1 scratch=$2 examples=$3 sqli_double=$4
flags=${DVZ_EXAMPLE_FLAGS:-}
cc=${CC:-cc}
python=${PYTHON:-python3}

fail() { echo "client_library_test: $*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
# DVZ_INSTALL_COMPONENTS: install only these (a build of the client library
# alone has no monitor to install).
components=(${DVZ_INSTALL_COMPONENTS:-})
if ((${#components[@]} == 0)); then
  DESTDIR=$scratch/stage cmake --install "$build" --prefix /opt/dovariza >"$scratch/install.log" ||
    { cat "$scratch/install.log"; fail "cmake --install failed"; }
fi
for c in "${components[@]}"; do
  DESTDIR=$scratch/stage cmake --install "$build" --prefix /opt/dovariza --component "$c" \
    >>"$scratch/install.log" || { cat "$scratch/install.log"; fail "cmake --install --component $c failed"; }
done
prefix=$scratch/stage/opt/dovariza

# The installed headers: no seam, each one complete on its own.
[[ -d $prefix/include/dovariza ]] || fail "no include/dovariza"
[[ ! -e $prefix/include/dovariza/os_seams.h ]] || fail "a test seam was installed"
# A header for C callers compiles as C; the few for C++ callers as C++.
headers=0 cxx_only=()
for h in "$prefix"/include/dovariza/*.h; do
  name=$(basename "$h")
  if ! printf '#include "%s"\n' "$name" | $cc -x c -std=c11 -Wall -Wextra -Werror -fsyntax-only \
    -I"$prefix/include/dovariza" - 2>/dev/null; then
    printf '#include "%s"\n' "$name" | ${CXX:-c++} -x c++ -std=c++20 -Wall -Wextra -Werror \
      -fsyntax-only -I"$prefix/include/dovariza" - || fail "$name does not compile on its own"
    cxx_only+=("$name")
  fi
  headers=$((headers + 1))
  # DVZ_README: the README whose table says what every installed header holds.
  if [[ -n ${DVZ_README:-} ]]; then
    grep -q "^| .*\`$name\`" "$DVZ_README" || fail "$name is missing from the header table of $DVZ_README"
  fi
done
echo "installed headers compiled alone: $headers (C++ only: ${cxx_only[*]:-none})"
for lib in dvz_sqli dvz_asf dvz_genlib dvz_oslib dvz_glslib dvz_platform; do
  [[ -f $prefix/lib/lib$lib.a ]] || fail "lib/lib$lib.a missing"
done
for f in share/dovariza/etc/dovariza.rc share/dovariza/etc/sqlhosts.sample \
         share/dovariza/etc/actions.sample lib/pkgconfig/dovariza.pc \
         lib/cmake/Dovariza/DovarizaConfig.cmake; do
  [[ -f $prefix/$f ]] || fail "$f missing"
done

# pkg-config sees only the scratch tree.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
pc_flags=$(pkg-config --cflags --libs dovariza) || fail "pkg-config failed"
echo "pkg-config --cflags --libs dovariza: $pc_flags"
# Every directory it names lies in the installed tree.
for word in $pc_flags; do
  case $word in
  -I* | -L*)
    dir=$(realpath -m "${word:2}")
    [[ $dir == "$(realpath "$prefix")"/* ]] || fail "pkg-config names $dir, outside the installed tree"
    ;;
  esac
done
# shellcheck disable=SC2086 # the flags are words
$cc -std=c11 -Wall -Wextra -Werror $flags -o "$scratch/list_rows_pc" "$examples/list_rows.c" \
  $pc_flags $flags || fail "the example does not build through pkg-config"

# find_package in config mode, against the same tree.
cmake -S "$examples" -B "$scratch/cmake_build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$scratch/cmake_configure.log" || { cat "$scratch/cmake_configure.log"; fail "find_package(Dovariza) failed"; }
cmake --build "$scratch/cmake_build" >"$scratch/cmake_build.log" ||
  { cat "$scratch/cmake_build.log"; fail "the example does not build through find_package"; }
# Its compile lines name no include directory outside the installed tree.
grep -o -- '-I[^ ]*\|-isystem [^ ]*' "$scratch/cmake_build/build.ninja" | sed 's/^-I//; s/^-isystem //' |
  while read -r dir; do
    [[ $(realpath -m "$dir") == "$(realpath "$prefix")"/* ]] ||
      fail "the find_package build includes $dir, outside the installed tree"
  done

# The SQLI double, with a table of three rows; the second one's qty is NULL,
# which the program learns from the indicator.
double=$scratch/double
mkdir -p "$double"
scenario() {
  printf '%s\n' "$1" >"$double/scenario.tmp"
  mv "$double/scenario.tmp" "$double/scenario.json"
}
stock='"tables": {"stock": {"columns": [{"name": "name", "type": 13, "length": 32}, {"name": "qty", "type": 2, "length": 4}], "rows": [["bolts", 120], ["nuts", null], ["washers", 7]]}}'
scenario "{$stock}"
"$python" -B "$sqli_double" --sqli --scenario "$double/scenario.json" --ready "$double/ready" \
  --journal "$double/journal" --lifetime 300 >"$double/log" 2>&1 &
double_pid=$!
trap 'kill -TERM $double_pid 2>/dev/null || true; wait $double_pid 2>/dev/null || true' EXIT
end=$((SECONDS + 30))
until [[ -s $double/ready ]]; do
  ((SECONDS < end)) || fail "the SQLI double did not start"
  kill -0 "$double_pid" 2>/dev/null || { cat "$double/log"; fail "the SQLI double ended"; }
  sleep 0.1
done
port=$(head -n 1 "$double/ready")
echo "dvzsrv ontlitcp 127.0.0.1 $port" >"$scratch/sqlhosts"
export DOVARIZADIR=$prefix/share/dovariza DOVARIZASQLHOSTS=$scratch/sqlhosts DOVARIZASERVER=dvzsrv

expected_rows='row 1: name=bolts qty=120
row 2: name=nuts qty=NULL
row 3: name=washers qty=7'
for program in "$scratch/list_rows_pc" "$scratch/cmake_build/list_rows"; do
  out=$(timeout 60 "$program" stores@dvzsrv 2>"$scratch/stderr") ||
    { cat "$scratch/stderr"; fail "$program: exit $?"; }
  echo "$program stores@dvzsrv:"
  echo "$out" | sed 's/^/  /'
  [[ $out == "$expected_rows" ]] || fail "$program: rows not as expected"
done

# Refused connects: an unknown database, and a server that cannot be
# reached whose name the catalog text carries.
check_refusal() {
  local reject=$1 message=$2 expected=$3 program status
  scenario "{$stock, \"connect\": {\"reject\": \"$reject\", \"reject_message\": \"$message\"}}"
  for program in "$scratch/list_rows_pc" "$scratch/cmake_build/list_rows"; do
    status=0
    timeout 60 "$program" nosuch@dvzsrv >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
    echo "$program nosuch@dvzsrv (refused $reject): exit $status"
    sed 's/^/  /' "$scratch/stderr"
    ((status == 1)) || fail "$program: exit $status, not 1"
    [[ ! -s $scratch/stdout ]] || fail "$program: printed rows"
    [[ $(head -n 1 "$scratch/stderr") == "$expected" ]] ||
      fail "$program: expected \"$expected\""
  done
}
check_refusal "-329,-111" "nosuch" \
  "connecting: -329 No database server entry was found for the request."
check_refusal "-908" "dvzsrv" \
  "connecting: -908 Attempt to connect to database server (dvzsrv) failed."
echo "client_library_test: passed"

#!/usr/bin/env bash
# client_library_test.sh BUILD SCRATCH EXAMPLES SQLI_DOUBLE
#
# Installs the build into SCRATCH (DESTDIR: every file, /var/opt included,
# lands below it), then checks what a program sees of the installed tree:
#  - every installed header compiles on its own, with the installed include
#    directory alone and no warning, as C99 and C11 (-pedantic) and as C++,
#    but those the README's header table (DVZ_README) marks "(C++ callers)",
#    which compile as C++; the table names every header; no test seam is
#    installed;
#  - the example builds as C99 and C11 (-pedantic, no warning) through
#    `pkg-config --cflags --libs dovariza`, and as C99 through
#    find_package(Dovariza) in a project of C alone (examples/CMakeLists.txt),
#    with no path into the source tree;
#  - the builds run against the SQLI double: the rows fetched, then a
#    refused connect whose catalog text has its placeholder filled;
#  - prepared_calls.c beside this script, the README's calls beyond a
#    cursor (SET CONNECTION, PREPARE, EXECUTE and OPEN with parameters,
#    DECIMAL, DATETIME and INT8 hosts), built the same way and run there.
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

# The installed headers: no seam, each one complete on its own. A header
# for C callers compiles as C99 and C11 without a warning (-pedantic: the
# layout checks are C11's and C++'s) and as C++; the few the README marks
# for C++ callers as C++ alone. A line after the include keeps a header of
# macros alone from being an empty translation unit.
[[ -d $prefix/include/dovariza ]] || fail "no include/dovariza"
[[ ! -e $prefix/include/dovariza/os_seams.h ]] || fail "a test seam was installed"
[[ -n ${DVZ_README:-} ]] || fail "DVZ_README names no README"
headers=0 cxx_only=()
compile_alone() { # <header> <language> <standard> [flags...]
  local name=$1 language=$2 standard=$3 compiler=$cc
  shift 3
  [[ $language == c++ ]] && compiler=${CXX:-c++}
  printf '#include "%s"\ntypedef int header_check_unit;\n' "$name" |
    $compiler -x "$language" -std="$standard" -Wall -Wextra -Werror "$@" -fsyntax-only \
      -I"$prefix/include/dovariza" - || fail "$name does not compile on its own as $standard"
}
for h in "$prefix"/include/dovariza/*.h; do
  name=$(basename "$h")
  row=$(grep "^| .*\`$name\`" "$DVZ_README") || fail "$name is missing from the header table of $DVZ_README"
  if [[ $row == *"(C++ callers)"* ]]; then
    cxx_only+=("$name")
  else
    compile_alone "$name" c c99 -pedantic
    compile_alone "$name" c c11 -pedantic
  fi
  compile_alone "$name" c++ c++20
  headers=$((headers + 1))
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
# The example as C99 and as C11, and the README's calls beyond a cursor.
here=$(cd "$(dirname "$0")" && pwd)
for std in c99 c11; do
  # shellcheck disable=SC2086 # the flags are words
  $cc -std=$std -pedantic -Wall -Wextra -Werror $flags -o "$scratch/list_rows_$std" \
    "$examples/list_rows.c" $pc_flags $flags || fail "the example does not build as $std through pkg-config"
  # shellcheck disable=SC2086
  $cc -std=$std -pedantic -Wall -Wextra -Werror $flags -o "$scratch/prepared_calls_$std" \
    "$here/prepared_calls.c" $pc_flags $flags || fail "prepared_calls.c does not build as $std"
done

# find_package in config mode, against the same tree.
cmake -S "$examples" -B "$scratch/cmake_build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_STANDARD=99 -DCMAKE_C_EXTENSIONS=OFF \
  -DCMAKE_C_FLAGS="-pedantic -Wall -Wextra -Werror $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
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
# which the program learns from the indicator. prepared_calls' table has a
# DECIMAL(8,2), a DATETIME YEAR TO SECOND (its stored bytes in hex) and an
# INT8 column.
double=$scratch/double
mkdir -p "$double"
scenario() {
  printf '%s\n' "$1" >"$double/scenario.tmp"
  mv "$double/scenario.tmp" "$double/scenario.json"
}
stock='"tables": {"stock": {"columns": [{"name": "name", "type": 13, "length": 32}, {"name": "qty", "type": 2, "length": 4}], "rows": [["bolts", 120], ["nuts", null], ["washers", 7]]},'
stock+=' "goods": {"columns": [{"name": "name", "type": 13, "length": 32}, {"name": "price", "type": 5, "length": 2050}, {"name": "at", "type": 10, "length": 3594}, {"name": "big", "type": 17, "length": 10}], "rows": [["bolts", "12.5", "c714180305070809", 9000000000]]}}'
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
examples_built=("$scratch/list_rows_c99" "$scratch/list_rows_c11" "$scratch/cmake_build/list_rows")
for program in "${examples_built[@]}"; do
  out=$(timeout 60 "$program" stores@dvzsrv 2>"$scratch/stderr") ||
    { cat "$scratch/stderr"; fail "$program: exit $?"; }
  echo "$program stores@dvzsrv:"
  echo "$out" | sed 's/^/  /'
  [[ $out == "$expected_rows" ]] || fail "$program: rows not as expected"
done

# The calls beyond a cursor (one run: its INSERT stays in the double's
# table). The scenario's row comes back with its DECIMAL, DATETIME and INT8
# as written, the inserted one as EXECUTE sent it; the statements go to
# the connection SET CONNECTION chose (the one to database stores), the
# EXECUTE sends its DATETIME as the digits and qualifier of its host, and
# the OPEN sends its DECIMAL parameter.
expected_calls='connected c1 and c2; current c1
inserted 1 row
row 1: name=bolts price=12.50 at=2024-03-05 07:08:09 big=9000000000
row 2: name=hinges price=7.50 at=2025-12-31 23:59:58 big=-9000000000
disconnected'
program=$scratch/prepared_calls_c99
journal_from=$(wc -l <"$double/journal")
out=$(timeout 60 "$program" dvzsrv 2>"$scratch/stderr") || { cat "$scratch/stderr"; fail "$program: exit $?"; }
echo "$program dvzsrv:"
echo "$out" | sed 's/^/  /'
[[ $out == "$expected_calls" ]] || fail "$program: output not as expected"
# Its requests: the double has journaled each before answering it.
tail -n +"$((journal_from + 1))" "$double/journal" >"$scratch/calls_journal"
stores=$(sed -n 's/^order=[0-9]* assoc=\([0-9]*\) .* what=connect .* database=stores\( .*\)\{0,1\}$/\1/p' \
  "$scratch/calls_journal")
[[ $stores =~ ^[0-9]+$ ]] || fail "not one connection to database stores in the journal: $stores"
prepares=$(grep -c " what=sqli code=2 " "$scratch/calls_journal" || true)
((prepares == 2)) || fail "$prepares PREPAREs in the journal, not 2"
((prepares == $(grep -c "^order=[0-9]* assoc=$stores .* what=sqli code=2 " "$scratch/calls_journal" || true))) ||
  fail "a PREPARE went elsewhere than to the connection SET CONNECTION chose"
grep -q "^order=[0-9]* assoc=$stores .* what=sqli code=5 count=4 .* v3.type=10 v3.ind=0 v3.prec=3594 v3.value=20251231235958 " \
  "$scratch/calls_journal" || fail "the EXECUTE did not send its DATETIME parameter"
grep -q "^order=[0-9]* assoc=$stores .* what=sqli code=5 count=1 v1.type=5 v1.ind=0 v1.prec=2050 v1.value=1 " \
  "$scratch/calls_journal" || fail "the OPEN did not send its DECIMAL parameter"

# Refused connects: an unknown database, and a server that cannot be
# reached whose name the catalog text carries.
check_refusal() {
  local reject=$1 message=$2 expected=$3 program status
  scenario "{$stock, \"connect\": {\"reject\": \"$reject\", \"reject_message\": \"$message\"}}"
  for program in "${examples_built[@]}"; do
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

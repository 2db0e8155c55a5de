#!/usr/bin/env bash
# Tests scripts/install-deps without installing anything: dpkg-query, apt-get and
# sudo are stand-ins on PATH that record what they were asked, and the service
# policy file lives in a temporary folder.
#
# Usage: install-deps_test.sh <path of scripts/install-deps>
set -uo pipefail
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin"
# Installed: the packages named in $STUB_INSTALLED, or every one when it is "all".
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
for p in $STUB_INSTALLED; do
  if [ "$p" = "$3" ] || [ "$p" = all ]; then printf 'install ok installed'; exit 0; fi
done
exit 1
EOF
# Records each call and, for an install, the policy file as it is at that moment;
# an install fails with $STUB_INSTALL_STATUS.
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$STUB_LOG"
if [ "$1" = install ]; then
  if [ -x "$KALVORA_TEST_POLICY_RC_D" ]; then
    "$KALVORA_TEST_POLICY_RC_D"
    echo "policy during install: exit $?" >>"$STUB_LOG"
  else
    echo "policy during install: none" >>"$STUB_LOG"
  fi
  exit "${STUB_INSTALL_STATUS:-0}"
fi
EOF
# The locales generated: de_DE.utf8 when $STUB_GERMAN is "yes"; locale-gen is recorded.
cat >"$work/bin/locale" <<'EOF'
#!/bin/sh
printf 'C\nC.utf8\nPOSIX\n'
if [ "$STUB_GERMAN" = yes ]; then printf 'de_DE.utf8\n'; fi
EOF
cat >"$work/bin/locale-gen" <<'EOF'
#!/bin/sh
echo "locale-gen $*" >>"$STUB_LOG"
EOF
cat >"$work/bin/sudo" <<'EOF'
#!/bin/sh
exec "$@"
EOF
chmod +x "$work/bin/"*

failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

# run_case <name> <set> <installed packages> <install status> <policy before: none|own>
#          [German locale generated: yes|no, default yes]
# Runs the script and leaves its status in $status, the stubs' record in $log and
# the locale list it may have changed in $locale_gen.
run_case() {
  case_name=$1
  local set=$2 installed=$3 install_status=$4 before=$5 german=${6:-yes}
  local dir=$work/$case_name
  mkdir -p "$dir/sbin"
  policy=$dir/sbin/policy-rc.d
  if [ "$before" = own ]; then
    printf '#!/bin/sh\nexit 0\n# the machine'"'"'s own\n' >"$policy"
    chmod 755 "$policy"
  fi
  log=$dir/log
  : >"$log"
  locale_gen=$dir/locale.gen
  printf '# de_CH.UTF-8 UTF-8\n# de_DE ISO-8859-1\n# de_DE.UTF-8 UTF-8\n' >"$locale_gen"
  PATH="$work/bin:$PATH" STUB_LOG=$log STUB_INSTALLED=$installed STUB_GERMAN=$german \
    STUB_INSTALL_STATUS=$install_status KALVORA_TEST_POLICY_RC_D=$policy \
    KALVORA_TEST_LOCALE_GEN=$locale_gen bash "$script" $set >"$dir/out" 2>&1
  status=$?
}

installed_line() { grep '^apt-get install' "$log"; }

expect_in_install() { # packages...
  local p
  for p in "$@"; do
    installed_line | grep -qw -- "$p" || fail "'$p' is not installed: $(installed_line)"
  done
}

expect_not_in_install() { # packages...
  local p
  for p in "$@"; do
    if installed_line | grep -qw -- "$p"; then fail "'$p' is installed"; fi
  done
}

expect_policy_gone() {
  [ ! -e "$policy" ] || fail "the policy file stayed behind"
}

# What the program needs against what only the tests need.
program_packages=(cmake libwxgtk3.2-dev libopenexr-dev libglew-dev gettext libpqxx-dev unixodbc-dev)
test_only_packages=(nginx-light clang googletest libgtest-dev xvfb xdotool openexr postgresql-15 odbc-postgresql libsqliteodbc)

# The run set: the program's packages only, with services kept from starting
# during the install and the policy gone afterwards.
run_case run-set run "" 0 none
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/$case_name/out")"
expect_in_install "${program_packages[@]}"
expect_not_in_install "${test_only_packages[@]}"
grep -qx 'policy during install: exit 101' "$log" || fail "no policy during the install"
expect_policy_gone

# The test set adds the test packages; without an argument the same.
for set in test ""; do
  run_case "test-set-${set:-default}" "$set" "" 0 none
  [ "$status" -eq 0 ] || fail "exit status $status"
  expect_in_install "${program_packages[@]}" "${test_only_packages[@]}"
  expect_policy_gone
done

# Only what is missing is installed.
run_case partly-installed run "cmake gettext" 0 none
expect_not_in_install cmake gettext
expect_in_install libwxgtk3.2-dev

# A failing install still removes the policy it created, and fails.
run_case failing-install test "" 100 none
[ "$status" -ne 0 ] || fail "a failed install passed"
grep -qx 'policy during install: exit 101' "$log" || fail "no policy during the install"
expect_policy_gone

# A policy that was there before is the machine's: used, and left as it was.
run_case own-policy run "" 0 own
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qx 'policy during install: exit 0' "$log" || fail "the own policy was replaced"
grep -q "the machine's own" "$policy" || fail "the own policy was changed or removed"

# Nothing missing: no package manager, no policy file.
run_case all-installed test all 0 none
[ "$status" -eq 0 ] || fail "exit status $status"
[ ! -s "$log" ] || fail "the package manager ran: $(cat "$log")"
expect_policy_gone

# The test set generates the German locale the tests use, whether or not packages
# were missing, and only that one; the run set and a machine that has it leave
# the list alone.
for installed in "" all; do
  run_case "german-${installed:-none}-installed" test "$installed" 0 none no
  [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/$case_name/out")"
  grep -qx 'de_DE.UTF-8 UTF-8' "$locale_gen" || fail "de_DE.UTF-8 not enabled: $(cat "$locale_gen")"
  [ "$(grep -c '^#' "$locale_gen")" -eq 2 ] || fail "other locales enabled: $(cat "$locale_gen")"
  grep -q '^locale-gen' "$log" || fail "locale-gen did not run"
done
run_case german-generated test all 0 none yes
grep -q '^locale-gen' "$log" && fail "locale-gen ran with the locale there"
grep -qx 'de_DE.UTF-8 UTF-8' "$locale_gen" && fail "the locale list was changed"
run_case german-run-set run "" 0 none no
grep -q '^locale-gen' "$log" && fail "the run set generated a locale"
grep -qx 'de_DE.UTF-8 UTF-8' "$locale_gen" && fail "the run set changed the locale list"

# An unknown set is refused before anything happens.
run_case unknown-set everything "" 0 none
[ "$status" -eq 2 ] || fail "exit status $status for an unknown set"
[ ! -s "$log" ] || fail "the package manager ran"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all install-deps cases passed"

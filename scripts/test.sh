#!/usr/bin/env bash
# Builds everything and runs every test: once in build/, once with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/. The Debian package that the package test checks is
# made by scripts/package.sh in build-package/ meanwhile. The three builds run at once, then the
# two test runs; their outputs follow one another, the sanitizer build's first.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages packages.txt test-packages.txt

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"

logs="$ROOT/build-logs"
mkdir -p "$logs"
rm -f "$logs"/*.log
# Half the processors for each build: two busy builds fill the machine, three overlap a little
# while the smaller package build lasts.
build_jobs=$(((JOBS + 1) / 2))

echo "== Building build/, build-asan/ and build-package/ at once =="
(JOBS=$build_jobs configure_and_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo) \
    >"$logs/build.log" 2>&1 &
release_build=$!
(JOBS=$build_jobs configure_and_build "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug \
    -DIPCAMERA_SANITIZE=ON) >"$logs/build-asan.log" 2>&1 &
asan_build=$!
# The package test reads this output: a failed build leaves no package path as its last line.
package_log="$logs/package.log"
(IPCAMERA_PACKAGES_READY=1 IPCAMERA_JOBS=$build_jobs bash "$ROOT/scripts/package.sh" \
    "$ROOT/build-package" || echo "scripts/package.sh failed with status $?") \
    >"$package_log" 2>&1 &
package_build=$!

# A build's output without the progress lines (Ninja's and make's, for folders configured with
# make before), so that warnings stand out; whole on failure.
progress='^\[[0-9]+/[0-9]+\] |^\[ *[0-9]+%\] |^-- |^(Consolidate compiler generated dependencies|Scanning dependencies) of target '
show_build() { # NAME PID LOG
    local status=0
    wait "$2" || status=$?
    if ((status == 0)); then
        grep -Ev "$progress" "$3" || true
    else
        echo "== $1 failed (status $status) =="
        cat "$3"
    fi
    return $status
}
built=0
show_build build/ $release_build "$logs/build.log" || built=1
show_build build-asan/ $asan_build "$logs/build-asan.log" || built=1
wait $package_build
grep -Ev "$progress" "$package_log" || true
((built == 0)) || exit 1

# Both test runs at once: separate build folders and temporary folders, free ports only, and
# network namespaces named after their process.
run_ctest() { # BUILD_DIR LOG
    ctest --test-dir "$1" --output-on-failure --parallel "$JOBS" --timeout 300 >"$2" 2>&1
}
echo "== Built in $SECONDS s; the tests of build-asan/ and build/ at once =="
run_ctest "$ROOT/build-asan" "$logs/ctest-asan.log" &
asan_tests=$!
IPCAMERA_PACKAGE_LOG="$package_log" run_ctest "$ROOT/build" "$logs/ctest.log" &
release_tests=$!

status=0
wait $asan_tests || status=1
wait $release_tests || status=1
echo "== Sanitizer build (build-asan) =="
cat "$logs/ctest-asan.log"
echo "== Release build (build) =="
cat "$logs/ctest.log"
exit $status

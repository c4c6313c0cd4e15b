#!/usr/bin/env bash
# Builds everything and runs every test: once in build/, once with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages packages.txt test-packages.txt

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"

configure_and_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure_and_build "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DIPCAMERA_SANITIZE=ON

status=0
echo "== Sanitizer build (build-asan) =="
ctest --test-dir "$ROOT/build-asan" --output-on-failure --parallel "$JOBS" --timeout 300 || status=1
echo "== Release build (build) =="
ctest --test-dir "$ROOT/build" --output-on-failure --parallel "$JOBS" --timeout 300 || status=1
exit $status

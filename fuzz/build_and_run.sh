#!/usr/bin/env bash
# build_and_run.sh SOURCE BUILD GUI: builds the fuzz targets with clang in their own build tree
# and runs each briefly over its corpus. Exit status 77 where clang or libFuzzer is missing.
set -euo pipefail
source_dir="$1" build_dir="$2" gui="$3"
clangxx="$(command -v clang++ || true)"
if [[ -z "$clangxx" ]]; then
    echo "SKIP: clang++ is not installed"
    exit 77
fi
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$probe/probe.cpp"
if ! "$clangxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
    >"$probe/log" 2>&1; then
    cat "$probe/log"
    echo "SKIP: clang++ cannot link libFuzzer (libclang-rt-dev missing)"
    exit 77
fi
gui_option=OFF
[[ "$gui" == 1 ]] && gui_option=ON
cmake -S "$source_dir" -B "$build_dir" -DCMAKE_CXX_COMPILER="$clangxx" -DIPCAMERA_FUZZ=ON \
    -DIPCAMERA_BUILD_TESTS=OFF -DIPCAMERA_BUILD_GUI="$gui_option" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(fuzz_answer fuzz_command_line fuzz_camera_request)
[[ "$gui_option" == ON ]] && targets+=(fuzz_error_split fuzz_search_entry)
cmake --build "$build_dir" --parallel 4 --target "${targets[@]}"
ctest --test-dir "$build_dir" -L fuzz --output-on-failure --parallel 4

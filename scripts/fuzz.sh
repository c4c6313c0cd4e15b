#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS]: builds the libFuzzer targets with clang in build-fuzz/ and runs
# each for SECONDS (default 300), all at once, one core each. New inputs and findings stay in
# the work folder (FUZZ_WORK, default build-fuzz/work); every finding is printed with its input.
# FUZZ_BUILD names another build folder, for a long run while build-fuzz/ is rebuilt;
# FUZZ_TARGETS a subset of the targets.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-300}"
build="${FUZZ_BUILD:-$ROOT/build-fuzz}"
work="${FUZZ_WORK:-$build/work}"
read -r -a targets <<<"${FUZZ_TARGETS:-fuzz_answer fuzz_command_line fuzz_error_split fuzz_search_entry fuzz_camera_request}"

cmake -S "$ROOT" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DIPCAMERA_FUZZ=ON \
    -DIPCAMERA_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "${FUZZ_BUILD_JOBS:-4}" --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

echo "Running ${#targets[@]} targets for $seconds seconds each; work folder $work"
pids=()
for target in "${targets[@]}"; do
    name="${target#fuzz_}"
    dir="$work/$name"
    mkdir -p "$dir/corpus" "$dir/findings"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -fork=1
             -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -artifact_prefix="$dir/findings/")
    [[ -f "$ROOT/fuzz/$name.dict" ]] && options+=(-dict="$ROOT/fuzz/$name.dict")
    # Requests reach past the part headers' limit of 16 KiB only with room to grow.
    [[ "$name" == camera_request ]] && options+=(-max_len=40000)
    # The first folder takes the new inputs; the repository's seed corpus is only read.
    timeout --kill-after=30 $((seconds + 120)) "$build/fuzz/$target" "${options[@]}" \
        "$dir/corpus" "$ROOT/fuzz/corpus/$name" >"$dir/log" 2>&1 &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid" || true
done

status=0
for target in "${targets[@]}"; do
    name="${target#fuzz_}"
    dir="$work/$name"
    echo "== $target: $(grep -c . <(ls "$dir/corpus")) inputs in $dir/corpus"
    for found in "$dir"/findings/*; do
        [[ -f "$found" ]] || continue
        status=1
        echo "-- finding $found (rerun: $build/fuzz/$target $found)"
        od -A d -c "$found" | head -n 24
        "$build/fuzz/$target" "$found" 2>&1 | grep -E "property broken|ERROR:|SUMMARY:|#[0-9]+ 0x" |
            head -n 12 || true
    done
done
((status == 0)) && echo "No findings."
exit $status

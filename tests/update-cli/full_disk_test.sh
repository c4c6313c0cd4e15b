#!/usr/bin/env bash
# ipcamera-update --report on a full file system: the camera is updated, the report cannot be
# written, the old report stays byte for byte and no temporary file is left; exit status 1 and
# the reason on standard error. Run by tests/gui/full_disk.sh, which mounts REPORT_FULL_DIR.
#   full_disk_test.sh IPCAMERA-UPDATE CAMERA-SIM UPLOADER-DIR
set -uo pipefail
update="$1"
sim="$2"
uploader_dir="$3"
full="${REPORT_FULL_DIR:?run by full_disk.sh}"
source "$(dirname "${BASH_SOURCE[0]}")/sims.sh"

start_sim store --password pw --restart-after 0 --down 1
head -c 4096 /dev/urandom >"$work/web.bin"
printf 'camera address,result\n198.18.0.9,Back after 8 s\n' >"$full/r.csv"
cp "$full/r.csv" "$work/old.csv"
# Every block taken; a new file's name still fits, its bytes do not.
dd if=/dev/zero of="$full/filler" bs=4k >/dev/null 2>&1 || true

printf 'pw\n' | PATH="$uploader_dir:$PATH" "$update" --package "$work/web.bin" --series vga \
    --password-stdin --report "$full/r.csv" "127.0.0.1:$port" >"$work/out" 2>"$work/err"
status=$?
((status == 1)) || fail "exit status $status, expected 1: $(cat "$work/err")"
grep -qF "The report was not saved to $full/r.csv: writing it failed" "$work/err" ||
    fail "no reason on standard error: $(cat "$work/err")"
cmp -s "$full/r.csv" "$work/old.csv" || fail "the old report changed: $(cat "$full/r.csv")"
leftover="$(find "$full" -mindepth 1 ! -name r.csv ! -name filler)"
[[ -z "$leftover" ]] || fail "left on the full disk: $leftover"
cmp -s "$work/web.bin" "$work/store/package-1" ||
    fail "the camera did not get the package"
grep -q "back" "$work/out" || fail "the camera's end is not in the output: $(cat "$work/out")"

if ((failures == 0)); then
    echo "ok: the camera updated, the old report kept on a full disk"
fi
exit $((failures == 0 ? 0 : 1))

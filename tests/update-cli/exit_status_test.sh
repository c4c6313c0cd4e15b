#!/usr/bin/env bash
# ipcamera-update's exit statuses, one row each, against camera-sim on 127.0.0.1 only.
#   exit_status_test.sh IPCAMERA-UPDATE CAMERA-SIM UPLOADER-DIR
set -uo pipefail
update="$1"
sim="$2"
uploader_dir="$3"
source "$(dirname "${BASH_SOURCE[0]}")/sims.sh"

head -c 4096 /dev/urandom >"$work/web.bin"
printf '# nothing here\n\n' >"$work/empty.txt"
printf '127.0.0.1 VGA\n127.0.0.1 VGA host\n' >"$work/bad.txt"
printf 'pw\n' >"$work/pw"
chmod 600 "$work/pw"
printf 'pw\n' >"$work/open-pw"
chmod 644 "$work/open-pw"
start_sim good --password pw --restart-after 0 --down 1
good=$port
start_sim hd --series hd --password pw --restart-after 0 --down 1
hd=$port
start_sim other --password other
other=$port
# A port that was just given up: nothing listens there.
start_sim gone
gone=$port
kill "${sims[-1]}"
wait "${sims[-1]}" 2>/dev/null

# row NAME STATUS TEXT ARG...: the exit status, and TEXT in standard output or error.
row() {
    local name="$1" want="$2" text="$3"
    shift 3
    PATH="$uploader_dir:$PATH" "$update" "$@" </dev/null >"$work/out" 2>"$work/err"
    local status=$?
    ((status == want)) || fail "$name: exit status $status, expected $want: $(cat "$work/err")"
    grep -qF -- "$text" "$work/out" "$work/err" ||
        fail "$name: '$text' neither in the output nor in the errors:
$(cat "$work/out" "$work/err")"
}

cd "$work" || exit 1
row "help" 0 "Usage: ipcamera-update" --help
row "version" 0 "ipcamera-update " --version
row "unknown option" 2 "unknown option '--bogus'" --bogus
row "no package" 2 "no --package given" 127.0.0.1
row "the password as an argument" 2 "never taken from the command line" \
    --package web.bin --password pw 127.0.0.1
row "no camera" 3 "no camera given" --package web.bin
row "a file without cameras" 3 "no camera given" --package web.bin --cameras empty.txt
row "a wrong line" 2 "bad.txt:2: 3 words" --package web.bin --cameras bad.txt
row "no such camera file" 2 "--cameras nothing.txt:" --package web.bin --cameras nothing.txt
row "no series" 2 "127.0.0.1:$good: no series" --package web.bin "127.0.0.1:$good"
row "no such package" 2 "--package missing.bin: no readable file" \
    --package missing.bin --series vga "127.0.0.1:$good"
row "a user read as an option" 2 "127.0.0.1:$good: The field \"--user\" begins with \"-\"" \
    --package web.bin --series vga --user -hans "127.0.0.1:$good"
row "a report nowhere" 2 "--report none/r.csv: the report cannot be written there" \
    --package web.bin --series vga --report none/r.csv "127.0.0.1:$good"
ln -s r.csv "$work/link.csv"
row "a report that is a link" 2 "--report link.csv: the report cannot be written there" \
    --package web.bin --series vga --report link.csv "127.0.0.1:$good"
[[ ! -s "$work/good.connections" ]] || fail "a refused run connected to the camera"
PATH=/nonexistent "$update" --package web.bin --series vga "127.0.0.1:$good" >"$work/out" \
    2>"$work/err"
status=$?
((status == 2)) && grep -qF "KV-webui-tool was found neither" "$work/err" ||
    fail "no uploader: status $status, $(cat "$work/err")"
[[ ! -s "$work/good.connections" ]] || fail "a run without an uploader connected to the camera"

row "every camera back" 0 "1 of 1 back" \
    --package web.bin --series vga --password-file pw --watch-seconds 10 "127.0.0.1:$good"
cmp -s "$work/web.bin" "$work/good/package-1" || fail "every camera back: not the package"
! grep -qF "other users may read" "$work/err" || fail "an owner-only password file was warned of"
# Two series in one batch, each sent its own package.
head -c 5000 /dev/urandom >"$work/fw.pkg"
printf '127.0.0.1:%s VGA\n127.0.0.1:%s HD\n' "$good" "$hd" >"$work/two.txt"
# The VGA camera came back with web.bin above: the journal passes it over and sends it nothing.
row "two series, a package each" 0 "1 of 2 back, 1 already updated" --cameras two.txt \
    --package web.bin --package fw.pkg --password-file pw --watch-seconds 10 --at-once 2 \
    --report two.csv
cmp -s "$work/fw.pkg" "$work/hd/package-1" || fail "two series: the HD camera's package"
[[ ! -e "$work/good/package-2" ]] || fail "two series: the VGA camera that had it was sent it again"
grep -q "^127.0.0.1,,VGA,.*,already-updated,,,1," "$work/two.csv" ||
    fail "two series: the report's line of the camera already updated: $(cat "$work/two.csv")"
grep -q "^127.0.0.1,,HD,fw.pkg,5000,$(sha256sum "$work/fw.pkg" | cut -d ' ' -f 1)," \
    "$work/two.csv" &&
    grep -q "^127.0.0.1,,VGA,web.bin,4096,$(sha256sum "$work/web.bin" | cut -d ' ' -f 1)," \
        "$work/two.csv" || fail "two series: the report names each camera's own package"
row "--force sends again" 0 "2 of 2 back" --cameras two.txt --package web.bin --package fw.pkg \
    --password-file pw --watch-seconds 10 --at-once 2 --force
cmp -s "$work/web.bin" "$work/good/package-2" || fail "--force: the VGA camera's package"
cmp -s "$work/fw.pkg" "$work/hd/package-2" || fail "--force: the HD camera's package"
row "a password file others may read" 0 "--password-file open-pw: other users may read it" \
    --package web.bin --series vga --password-file open-pw --watch-seconds 10 "127.0.0.1:$good"
row "a wrong password" 1 "127.0.0.1:$other VGA Wrong user name or password (exit status 246)" \
    --package web.bin --series vga --password-file pw "127.0.0.1:$other"
row "not reachable" 1 "127.0.0.1:$gone VGA Not reachable: port $gone refused the connection" \
    --package web.bin --series vga "127.0.0.1:$gone"
row "no package for its series" 1 "127.0.0.1:$good HD Not started: no package for this series" \
    --package web.bin --series hd "127.0.0.1:$good"

if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "all exit statuses as expected"

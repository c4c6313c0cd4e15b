#!/usr/bin/env bash
# Builds the Debian packages ipcamera-tools and ipcamera with scripts/package.sh in a temporary
# folder and checks them: each one's file list, control fields and lintian, the desktop
# metadata, the manual pages, the hardening of the programs, the unpacked uploader's help, and,
# as root, an installation and removal of both.
#   package_test.sh SOURCE_DIR VERSION
# IPCAMERA_PACKAGE_LOG=FILE: the whole output of a run of scripts/package.sh that has already
# ended (scripts/test.sh makes the packages beside the other builds); those packages are
# checked, and the build is left out of the test's time.
set -uo pipefail
source_dir="$1"
version="$2"

for tool in cmake cpack dpkg-deb dpkg-shlibdeps dpkg-buildflags dpkg-parsechangelog lintian \
    appstreamcli desktop-file-validate man readelf gzip; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: needs $tool (see scripts/packages.txt and scripts/test-packages.txt)"
        exit 77
    fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

arch="$(dpkg --print-architecture)"
names=(ipcamera-tools ipcamera)
if [[ -n "${IPCAMERA_PACKAGE_LOG:-}" ]]; then
    # Its last two lines are the packages' paths, in the folder they were built in.
    log="$IPCAMERA_PACKAGE_LOG"
    if [[ ! -f "$log" ]]; then
        echo "IPCAMERA_PACKAGE_LOG names no file: '$log'"
        exit 1
    fi
    mapfile -t debs < <(tail -n 2 "$log")
    folder="$(dirname "${debs[0]:-.}")"
else
    log="$work/package.log"
    if ! IPCAMERA_PACKAGES_READY=1 bash "$source_dir/scripts/package.sh" "$work/build" \
        >"$log" 2>&1; then
        echo "scripts/package.sh failed:"
        tail -n 40 "$log"
        exit 1
    fi
    mapfile -t debs < <(tail -n 2 "$log")
    folder="$work/build"
fi
for i in 0 1; do
    expected_deb="$folder/${names[i]}_${version}_${arch}.deb"
    deb="${debs[i]:-}"
    if [[ "$deb" != /* || "$deb" != "$expected_deb" || ! -f "$deb" ]]; then
        echo "the last two lines of scripts/package.sh are not the packages' paths: '${debs[*]}'"
        tail -n 40 "$log"
        exit 1
    fi
done
tools_deb="${debs[0]}"
window_deb="${debs[1]}"

# Every path of each package with its mode and owner; nothing more, nothing less.
expected_tools="$(cat <<'LIST'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/KV-webui-tool
-rwxr-xr-x root/root ./usr/bin/ipcamera-find
-rwxr-xr-x root/root ./usr/bin/ipcamera-update
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/ipcamera-tools/
-rw-r--r-- root/root ./usr/share/doc/ipcamera-tools/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/ipcamera-tools/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/KV-webui-tool.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/ipcamera-find.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/ipcamera-update.1.gz
LIST
)"
expected_window="$(cat <<'LIST'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/IPCamera
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/applications/
-rw-r--r-- root/root ./usr/share/applications/example.tarnwick.ipcamera.desktop
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/ipcamera/
-rw-r--r-- root/root ./usr/share/doc/ipcamera/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/ipcamera/copyright
drwxr-xr-x root/root ./usr/share/icons/
drwxr-xr-x root/root ./usr/share/icons/hicolor/
drwxr-xr-x root/root ./usr/share/icons/hicolor/128x128/
drwxr-xr-x root/root ./usr/share/icons/hicolor/128x128/apps/
-rw-r--r-- root/root ./usr/share/icons/hicolor/128x128/apps/ipcamera.png
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/IPCamera.1.gz
drwxr-xr-x root/root ./usr/share/metainfo/
-rw-r--r-- root/root ./usr/share/metainfo/example.tarnwick.ipcamera.metainfo.xml
LIST
)"

# Control fields: each one against a pattern ("!" first: must not match).
common_fields="$(cat <<FIELDS
Version|^${version//./\\.}\$
Architecture|^$arch\$
Section|^net\$
Priority|^optional\$
Maintainer|^[^<>]+ <[^<>@ ]+@[^<>@ ]+>\$
Depends|libc6 \\(>= [0-9.]+\\)
Depends|libqt6network6 \\(>= [0-9.]+\\)
Depends|libstdc\\+\\+6 \\(>= [0-9.]+\\)
Installed-Size|^[0-9]+\$
FIELDS
)"
tools_fields="$(cat <<FIELDS
Package|^ipcamera-tools\$
Depends|!libqt6(gui|widgets|opengl)
Recommends|!.
$common_fields
FIELDS
)"
window_fields="$(cat <<FIELDS
Package|^ipcamera\$
Depends|(^|, )ipcamera-tools \\(= ${version//./\\.}\\)(,|\$)
Depends|libqt6widgets6 \\(>= [0-9.]+\\)
Recommends|^qt6-wayland\$
$common_fields
FIELDS
)"

# check_package DEB EXPECTED_FILES FIELDS: the file list, the control fields, the description,
# lintian and the package's own document folder.
check_package() {
    local deb="$1" expected_files="$2" fields="$3"
    local name field pattern value
    name="$(dpkg-deb -f "$deb" Package)"
    actual_files="$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort)"
    if ! diff -u <(sort <<<"$expected_files") <(echo "$actual_files") >"$work/files.diff"; then
        fail "file list of $name (- expected, + found):"
        cat "$work/files.diff"
    fi
    while IFS='|' read -r field pattern; do
        value="$(dpkg-deb -f "$deb" "$field")"
        if [[ "$pattern" == '!'* ]]; then
            if grep -Eq -- "${pattern#!}" <<<"$value"; then
                fail "$name: control field $field is '$value', expected not to match ${pattern#!}"
            fi
        elif ! grep -Eq -- "$pattern" <<<"$value"; then
            fail "$name: control field $field is '$value', expected to match $pattern"
        fi
    done <<<"$fields"
    description="$(dpkg-deb -f "$deb" Description)"
    summary="$(head -n 1 <<<"$description")"
    if [[ -z "$summary" || ${#summary} -gt 80 ]] || (($(wc -l <<<"$description") < 3)); then
        fail "$name: Description needs a short line and a long description:"
        echo "$description"
    fi
    # lintian's verdict: no error and no warning; its informational tags are shown.
    lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.txt" 2>&1
    lintian_status=$?
    grep -v 'running with root privileges' "$work/lintian.txt"
    if ((lintian_status != 0)) || grep -Eq '^[EW]: ' "$work/lintian.txt"; then
        fail "lintian (exit status $lintian_status) reports errors or warnings for $name"
    fi
    # Both packages unpacked into one tree, as an installation of both has them.
    dpkg-deb -x "$deb" "$root"
    cmp -s "$root/usr/share/doc/$name/copyright" "$source_dir/LICENSE" ||
        fail "$name: the copyright file is not the project's LICENSE"
    gzip -dc "$root/usr/share/doc/$name/changelog.gz" >"$work/changelog"
    changelog_version="$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)"
    [[ "$changelog_version" == "$version" ]] ||
        fail "$name: changelog.gz's latest version is '$changelog_version', not $version"
}

root="$work/root"
check_package "$tools_deb" "$expected_tools" "$tools_fields"
check_package "$window_deb" "$expected_window" "$window_fields"
metainfo="$root/usr/share/metainfo/example.tarnwick.ipcamera.metainfo.xml"
desktop="$root/usr/share/applications/example.tarnwick.ipcamera.desktop"

if ! appstreamcli validate --no-net "$metainfo" >"$work/appstream.txt" 2>&1; then
    fail "appstreamcli validate --no-net:"
    cat "$work/appstream.txt"
fi
if ! grep -q "<release version=\"$version\"" "$metainfo"; then
    fail "the metainfo names no release $version"
fi
if ! grep -q '<launchable type="desktop-id">example.tarnwick.ipcamera.desktop</launchable>' \
    "$metainfo"; then
    fail "the metainfo's launchable is not the packaged desktop file"
fi
remarks="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate failed"
[[ -z "$remarks" ]] || fail "desktop-file-validate: $remarks"
# The menu entry starts a program of the package and shows an icon of the package.
exec_word="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
[[ -x "$root/usr/bin/$exec_word" ]] || fail "Exec=$exec_word is no program in /usr/bin"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon.png" >/dev/null ||
    fail "Icon=$icon is not in the package"

for page in "$root"/usr/share/man/man1/*.1.gz; do
    title="$(gzip -dc "$page" | sed -n 1p)"
    [[ "$title" == *"\"IPCamera $version\""* ]] ||
        fail "$(basename "$page") does not name the version $version in its title line"
    # man writes the formatter's warnings to standard error.
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
    [[ -z "$warnings" ]] || fail "man --warnings -l $(basename "$page"): $warnings"
    # SEE ALSO names every other page of the two packages, as ".BR NAME (1)" with the hyphens
    # escaped.
    see_also="$(gzip -dc "$page" | sed -n '/^\.SH SEE ALSO/,/^\.SH/p')"
    for other in "$root"/usr/share/man/man1/*.1.gz; do
        [[ "$other" == "$page" ]] && continue
        name="$(basename "$other" .1.gz)"
        grep -qF ".BR ${name//-/\\-} (1)" <<<"$see_also" ||
            fail "$(basename "$page")'s SEE ALSO does not name $name(1)"
    done
done

# Debian's hardening: position-independent, read-only relocations bound at start, stack
# protector; the uploader also calls glibc's checked functions.
for program in IPCamera KV-webui-tool ipcamera-find ipcamera-update; do
    binary="$root/usr/bin/$program"
    # Whole outputs first: grep -q leaving a pipe early would fail it under pipefail.
    header="$(readelf -hlW "$binary")"
    dynamic="$(readelf -dW "$binary")"
    symbols="$(readelf --dyn-syms -W "$binary")"
    grep -q 'Type: *DYN' <<<"$header" || fail "$program is not position-independent"
    grep -q GNU_RELRO <<<"$header" || fail "$program has no RELRO segment"
    grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || fail "$program is not bound now"
    grep -q __stack_chk_fail <<<"$symbols" || fail "$program has no stack protector"
    if [[ "$program" == KV-webui-tool ]]; then
        grep -Eq '__[a-z_]+_chk@' <<<"$symbols" || fail "$program calls no fortified function"
    fi
done

# The unpacked uploader runs and prints its help; the manual page describes every option
# that the help names.
help="$("$root/usr/bin/KV-webui-tool" -h)"
help_status=$?
((help_status == 0)) || fail "KV-webui-tool -h ended with status $help_status"
for line in "Options (required):" $'\t-P [password]: password of the camera user' "Usage example:"; do
    grep -qxF -- "$line" <<<"$help" || fail "KV-webui-tool -h prints no line '$line'"
done
# The tag lines of the page's indented paragraphs, such as ".BI \-p " port"".
tags="$(gzip -dc "$root/usr/share/man/man1/KV-webui-tool.1.gz" | sed -n '/^\.TP$/{n;p}')"
for option in $(grep -oE '^[[:space:]]+-[A-Za-z]( |:)' <<<"$help" | tr -d ' \t:'); do
    grep -Eq "^\.B[IR]? \\\\${option}( |\$)" <<<"$tags" ||
        fail "KV-webui-tool(1) has no entry for the help's option $option"
done

# The unpacked search's and batch's help, and a manual page entry for each of their options.
# Help ends before any socket is made; in a network namespace of its own all the same, where
# there is nothing to reach.
if [[ "$(id -u)" == 0 ]] && command -v unshare >/dev/null; then
    for tool in ipcamera-find ipcamera-update; do
        tool_help="$(unshare --net "$root/usr/bin/$tool" --help)"
        tool_status=$?
        ((tool_status == 0)) || fail "$tool --help ended with status $tool_status"
        grep -qF "Usage: $tool [OPTION]..." <<<"$tool_help" ||
            fail "$tool --help prints no usage line"
        tool_tags="$(gzip -dc "$root/usr/share/man/man1/$tool.1.gz" | sed -n '/^\.TP$/{n;p}')"
        for option in $(grep -oE '^  (-h, )?--[a-z-]+' <<<"$tool_help" | grep -oE -- '--[a-z-]+'); do
            grep -Eq "^\.B[IR]? (.*[ \"])?${option//-/\\\\-}( |\"|\$)" <<<"$tool_tags" ||
                fail "$tool(1) has no entry for the help's option $option"
        done
    done
else
    echo "note: ipcamera-find and ipcamera-update --help not run (needs root and unshare)"
fi

# As root, with neither package installed before: ipcamera-tools installs alone, ipcamera then
# on top of it, ipcamera-tools cannot go while ipcamera needs it, and removing both leaves none
# of their files. Whatever happens, the machine keeps no package of the test's.
installed() {
    [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == "install ok installed" ]]
}
# Whether dpkg knows either package at all, in any state.
known() {
    dpkg-query -W ipcamera >/dev/null 2>&1 || dpkg-query -W ipcamera-tools >/dev/null 2>&1
}
# apt-get waits for another user's lock instead of failing at once.
apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends \
        -o DPkg::Lock::Timeout=300 "$@" >>"$work/apt.log" 2>&1
}
# What apt-get would install beside ours: a missing dependency would come from the network.
others_needed() {
    apt-get -s -q --no-install-recommends install "$@" 2>/dev/null |
        awk '$1 == "Inst" && $2 != "ipcamera" && $2 != "ipcamera-tools" {print $2}' | tr '\n' ' '
}
remove_ours() {
    local name
    for name in ipcamera ipcamera-tools; do
        if dpkg-query -W "$name" >/dev/null 2>&1; then
            apt_get purge "$name" || dpkg --purge "$name" >>"$work/apt.log" 2>&1
        fi
    done
}
gone() {
    local list="$1" path
    while read -r path; do
        path="${path#.}"
        [[ -e "$path" && ! -d "$path" ]] && fail "$path is still there after the removal"
    done < <(dpkg-deb -c "$list" | awk '{print $6}')
}
if [[ "$(id -u)" != 0 ]] || ! command -v apt-get >/dev/null; then
    echo "note: the installation was not tried (needs root and apt-get)"
elif known; then
    echo "note: the installation was not tried: ipcamera or ipcamera-tools is on this machine already"
elif others="$(others_needed "$tools_deb" "$window_deb")" && [[ -n "$others" ]]; then
    echo "note: the installation was not tried: it needs packages this machine lacks: $others"
else
    trap 'remove_ours; rm -rf "$work"' EXIT
    if ! apt_get install "$tools_deb"; then
        fail "apt-get install ipcamera-tools failed:"
        tail -n 20 "$work/apt.log"
    else
        installed ipcamera-tools || fail "ipcamera-tools is not installed after apt-get install"
        installed ipcamera && fail "installing ipcamera-tools installed ipcamera too"
        /usr/bin/KV-webui-tool -h >/dev/null || fail "the installed KV-webui-tool -h failed"
        if ! apt_get install "$window_deb"; then
            fail "apt-get install ipcamera failed:"
            tail -n 20 "$work/apt.log"
        else
            installed ipcamera || fail "ipcamera is not installed after apt-get install"
            [[ -x /usr/bin/IPCamera ]] || fail "/usr/bin/IPCamera is not there after the installation"
            dpkg --no-act --remove ipcamera-tools >>"$work/apt.log" 2>&1 &&
                fail "dpkg would remove ipcamera-tools while ipcamera depends on it"
            apt_get purge ipcamera || fail "apt-get purge ipcamera failed"
            installed ipcamera-tools || fail "removing ipcamera removed ipcamera-tools too"
            gone "$window_deb"
        fi
        apt_get purge ipcamera-tools || fail "apt-get purge ipcamera-tools failed"
        gone "$tools_deb"
        known && fail "dpkg still knows ipcamera or ipcamera-tools after the purge"
    fi
fi

if ((failures > 0)); then
    echo "$failures check(s) failed for $tools_deb and $window_deb"
    exit 1
fi
echo "ok: $tools_deb $window_deb"

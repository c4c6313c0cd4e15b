#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh in a temporary folder and checks it
# without installing it: the file list, the control fields, lintian, the desktop metadata,
# the manual pages, the hardening of the programs, and the unpacked uploader's help.
#   package_test.sh SOURCE_DIR VERSION
# IPCAMERA_PACKAGE_LOG=FILE: the whole output of a run of scripts/package.sh that has already
# ended (scripts/test.sh makes the package beside the other builds); that package is checked,
# and the build is left out of the test's time.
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
if [[ -n "${IPCAMERA_PACKAGE_LOG:-}" ]]; then
    # Its last line is the package's path, in the folder it was built in.
    log="$IPCAMERA_PACKAGE_LOG"
    if [[ ! -f "$log" ]]; then
        echo "IPCAMERA_PACKAGE_LOG names no file: '$log'"
        exit 1
    fi
    deb="$(tail -n 1 "$log")"
    expected_deb="$(dirname "$deb")/ipcamera_${version}_${arch}.deb"
else
    log="$work/package.log"
    if ! IPCAMERA_PACKAGES_READY=1 bash "$source_dir/scripts/package.sh" "$work/build" \
        >"$log" 2>&1; then
        echo "scripts/package.sh failed:"
        tail -n 40 "$log"
        exit 1
    fi
    deb="$(tail -n 1 "$log")"
    expected_deb="$work/build/ipcamera_${version}_${arch}.deb"
fi
if [[ "$deb" != /* || "$deb" != "$expected_deb" || ! -f "$deb" ]]; then
    echo "the last line of scripts/package.sh is not the package's path: '$deb'"
    tail -n 40 "$log"
    exit 1
fi

# Every path with its mode and owner; nothing more, nothing less.
expected_files="$(cat <<'LIST'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/IPCamera
-rwxr-xr-x root/root ./usr/bin/KV-webui-tool
-rwxr-xr-x root/root ./usr/bin/ipcamera-find
-rwxr-xr-x root/root ./usr/bin/ipcamera-update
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
-rw-r--r-- root/root ./usr/share/man/man1/KV-webui-tool.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/ipcamera-find.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/ipcamera-update.1.gz
drwxr-xr-x root/root ./usr/share/metainfo/
-rw-r--r-- root/root ./usr/share/metainfo/example.tarnwick.ipcamera.metainfo.xml
LIST
)"
actual_files="$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort)"
if ! diff -u <(sort <<<"$expected_files") <(echo "$actual_files") >"$work/files.diff"; then
    fail "file list of the package (- expected, + found):"
    cat "$work/files.diff"
fi

# Control fields: each one against a pattern.
while IFS='|' read -r field pattern; do
    value="$(dpkg-deb -f "$deb" "$field")"
    if ! grep -Eq -- "$pattern" <<<"$value"; then
        fail "control field $field is '$value', expected to match $pattern"
    fi
done <<FIELDS
Package|^ipcamera\$
Version|^${version//./\\.}\$
Architecture|^$arch\$
Section|^net\$
Priority|^optional\$
Maintainer|^[^<>]+ <[^<>@ ]+@[^<>@ ]+>\$
Depends|libc6 \\(>= [0-9.]+\\)
Depends|libqt6widgets6 \\(>= [0-9.]+\\)
Depends|libqt6network6 \\(>= [0-9.]+\\)
Depends|libstdc\\+\\+6 \\(>= [0-9.]+\\)
Recommends|^qt6-wayland\$
Installed-Size|^[0-9]+\$
FIELDS
description="$(dpkg-deb -f "$deb" Description)"
summary="$(head -n 1 <<<"$description")"
if [[ -z "$summary" || ${#summary} -gt 80 ]] || (($(wc -l <<<"$description") < 3)); then
    fail "Description needs a short line and a long description:"
    echo "$description"
fi

# lintian's verdict: no error and no warning; its informational tags are shown.
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.txt" 2>&1
lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.txt"
if ((lintian_status != 0)) || grep -Eq '^[EW]: ' "$work/lintian.txt"; then
    fail "lintian (exit status $lintian_status) reports errors or warnings"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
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

cmp -s "$root/usr/share/doc/ipcamera/copyright" "$source_dir/LICENSE" ||
    fail "the copyright file is not the project's LICENSE"
gzip -dc "$root/usr/share/doc/ipcamera/changelog.gz" >"$work/changelog"
changelog_version="$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)"
[[ "$changelog_version" == "$version" ]] ||
    fail "changelog.gz's latest version is '$changelog_version', not $version"

for page in "$root"/usr/share/man/man1/*.1.gz; do
    title="$(gzip -dc "$page" | sed -n 1p)"
    [[ "$title" == *"\"IPCamera $version\""* ]] ||
        fail "$(basename "$page") does not name the version $version in its title line"
    # man writes the formatter's warnings to standard error.
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
    [[ -z "$warnings" ]] || fail "man --warnings -l $(basename "$page"): $warnings"
    # SEE ALSO names every other page of the package, as ".BR NAME (1)" with the hyphens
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

if ((failures > 0)); then
    echo "$failures check(s) failed for $deb"
    exit 1
fi
echo "ok: $deb"

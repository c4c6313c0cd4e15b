# shellcheck shell=bash
# Sourced by the collection's play tests after tools/lan/sites.sh, with the folder's prefix as
# its argument: $dir, a folder of the test's own, removed with the shops however the test ends
# (kept on failure when KEEP_ANSIBLE_TEST_DIR is set); fail MESSAGE ends the test.
dir="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    sites_cleanup
    if ((status != 0)) && [[ -n "${KEEP_ANSIBLE_TEST_DIR:-}" ]]; then
        echo "kept $dir" >&2
    else
        rm -rf "$dir"
    fi
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fail() { echo "FAIL: $*" >&2; exit 1; }
sites_start "$dir" || fail "could not make /run/sshd"

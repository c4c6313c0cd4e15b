#!/usr/bin/env bash
# The collection as a package: ansible-galaxy builds and installs it, ansible-doc renders every
# plugin and the role, ansible-lint passes, and the ansible-test sanity tests that need nothing
# from the network pass. As root, all of it runs without a network (unshare -n), so that no tool
# fetches anything; the tests that would install requirements from PyPI are left out.
#
# lint_test.sh COLLECTION_DIR
# Exit status: 0 passed, 1 failed, 77 skipped (no ansible-core or ansible-lint).
set -euo pipefail

SKIP=77
collection="$(realpath "${1:?collection folder}")"
for tool in ansible-galaxy ansible-doc ansible-lint ansible-test; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: needs '$tool' (Debian: ansible-core, ansible-lint)"
        exit $SKIP
    fi
done
offline=()
if [[ "$(id -u)" == 0 ]] && unshare -n true 2>/dev/null; then
    offline=(unshare -n)
else
    echo "note: not root, so the tools run with the machine's network; none should use it"
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/ansible-lint.XXXXXX")"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { env HOME="$dir/home" ANSIBLE_HOME="$dir/home/.ansible" ANSIBLE_NOCOLOR=1 "${offline[@]}" "$@"; }
mkdir -p "$dir/home" "$dir/src/ansible_collections/tarnwick" "$dir/installed"
tree="$dir/src/ansible_collections/tarnwick/ipcamera"
cp -r "$collection" "$tree"

run ansible-galaxy collection build "$tree" --output-path "$dir" >"$dir/build.txt" 2>&1 ||
    { cat "$dir/build.txt" >&2; fail "ansible-galaxy collection build"; }
tarball="$(ls "$dir"/tarnwick-ipcamera-*.tar.gz)"
members="$(tar -tzf "$tarball")"
for member in MANIFEST.json meta/runtime.yml README.md plugins/modules/camera_search.py \
    plugins/modules/camera_update.py plugins/filter/report.py plugins/module_utils/tables.py \
    roles/update_cameras/tasks/main.yml \
    roles/update_cameras/meta/argument_specs.yml plugins/modules/camera_batch.py \
    roles/update_sites/tasks/main.yml roles/update_sites/meta/argument_specs.yml \
    plugins/filter/inventory.py plugins/module_utils/update_lines.py playbooks/discover.yml; do
    grep -qx -- "$member" <<<"$members" || fail "the tarball lacks $member"
done
run ansible-galaxy collection install "$tarball" -p "$dir/installed" >"$dir/install.txt" 2>&1 ||
    { cat "$dir/install.txt" >&2; fail "ansible-galaxy collection install"; }

# ansible-doc from the installed tarball: the options and return values users read.
export ANSIBLE_COLLECTIONS_PATH="$dir/installed"
doc() { run ansible-doc "$@" 2>&1; }
page="$(doc tarnwick.ipcamera.camera_update)"
for word in "= address" "= password" "= package" "watch_seconds" "choices: [VGA, HD]" \
    "default: 80" "default: 600" "back_after" "exit_status" "outcome" "sent_bytes" "output_lines" "force"; do
    grep -qF -- "$word" <<<"$page" || { echo "$page" >&2; fail "camera_update's page lacks '$word'"; }
done
page="$(doc tarnwick.ipcamera.camera_search)"
for word in "series" "choices: [vga, hd, both]" "default: 500" "interfaces" "cameras"; do
    grep -qF -- "$word" <<<"$page" || { echo "$page" >&2; fail "camera_search's page lacks '$word'"; }
done
page="$(doc -t role tarnwick.ipcamera.update_cameras)"
for word in "= site_host" "= password" "at_once" "package_src" "report_dir" "install_package" "force"; do
    grep -qF -- "$word" <<<"$page" || { echo "$page" >&2; fail "the role's page lacks '$word'"; }
done
page="$(doc tarnwick.ipcamera.camera_batch)"
for word in "= package" "= password" "= report" "choices: [VGA, HD]" "at_once" "one_first" "force" \
    "not_back" "back_after" "attempt"; do
    grep -qF -- "$word" <<<"$page" || { echo "$page" >&2; fail "camera_batch's page lacks '$word'"; }
done
page="$(doc -t role tarnwick.ipcamera.update_sites)"
for word in "= password" "series" "package_src" "camera_port" "at_once" "one_first" "watch_seconds" \
    "force" "report_dir" "site" "cameras" "update_cameras"; do
    grep -qF -- "$word" <<<"$page" || { echo "$page" >&2; fail "the role update_sites' page lacks '$word'"; }
done
unset ANSIBLE_COLLECTIONS_PATH

# The playbooks name the collection's own modules: found where the tree lies.
(cd "$tree" && ANSIBLE_COLLECTIONS_PATH="$dir/src" run ansible-lint --offline --nocolor --profile production) >"$dir/lint.txt" 2>&1 ||
    { cat "$dir/lint.txt" >&2; fail "ansible-lint"; }

# The sanity tests that run with the machine's Python alone; the others (ansible-doc, import,
# pep8, pylint, runtime-metadata, validate-modules, yamllint) install their requirements first.
sanity=(action-plugin-docs changelog compile empty-init future-import-boilerplate ignores
    line-endings metaclass-boilerplate no-assert no-basestring no-dict-iteritems no-dict-iterkeys
    no-dict-itervalues no-get-exception no-illegal-filenames no-main-display no-smart-quotes
    no-unicode-literals pslint replace-urlopen shebang shellcheck symlinks use-argspec-type-path
    use-compat-six)
tests=()
for name in "${sanity[@]}"; do tests+=(--test "$name"); done
version="$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
(cd "$tree" && run ansible-test sanity --python "$version" --color no "${tests[@]}") \
    >"$dir/sanity.txt" 2>&1 || { cat "$dir/sanity.txt" >&2; fail "ansible-test sanity"; }
echo "PASS: build, install, ansible-doc, ansible-lint, ansible-test sanity (${sanity[*]})"

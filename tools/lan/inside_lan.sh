# shellcheck shell=bash
# Sourced by the scripts that lan.sh runs: they refuse to run anywhere but its PC namespace, so
# that nothing they start can reach the machine's own network.
require_lan_namespace() {
    if [[ -z "${LAN_NETNS:-}" ||
        "$(stat -L -c %d:%i /proc/self/ns/net)" != "$(stat -L -c %d:%i "/run/netns/$LAN_NETNS" 2>/dev/null)" ]]; then
        echo "$1 runs only inside lan.sh's namespace" >&2
        exit 2
    fi
}

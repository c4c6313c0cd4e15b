# shellcheck shell=bash
# Sourced by the tests that look names up against a resolver that never answers, inside
# lan.sh's PC namespace: a UDP socket on 127.0.0.1:53 that counts the queries and answers none,
# and the command run in a private mount namespace whose resolv.conf points there and whose
# hosts file names no camera.

# start_dead_resolver DIR [HOSTS-LINE...]: the socket, its count of queries in DIR/queries;
# the hosts file names localhost and the lines given.
start_dead_resolver() {
    local dir="$1"
    shift
    printf 'nameserver 127.0.0.1\noptions timeout:5 attempts:2\n' >"$dir/resolv.conf"
    printf '127.0.0.1 localhost\n' >"$dir/hosts"
    (($# == 0)) || printf '%s\n' "$@" >>"$dir/hosts"
    python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
count = 0
open(sys.argv[1], "w").write("0\n")
while True:
    s.recvfrom(2048)
    count += 1
    open(sys.argv[1], "w").write("%d\n" % count)' "$dir/queries" &
    resolver_pid=$!
    local tries
    for ((tries = 0; tries < 250; tries++)); do
        [[ -s "$dir/queries" ]] && return 0
        sleep 0.02
    done
    return 1
}

stop_dead_resolver() {
    [[ -z "${resolver_pid:-}" ]] || kill "$resolver_pid" 2>/dev/null
    wait "${resolver_pid:-}" 2>/dev/null
    resolver_pid=""
}

# with_dead_resolver DIR COMMAND [ARG...]
with_dead_resolver() {
    local dir="$1"
    shift
    unshare --mount --propagation private sh -c '
        mount --bind "$1/resolv.conf" /etc/resolv.conf &&
        mount --bind "$1/hosts" /etc/hosts && shift && exec "$@"' sh "$dir" "$@"
}

dead_resolver_queries() {
    cat "$1/queries" 2>/dev/null || echo 0
}

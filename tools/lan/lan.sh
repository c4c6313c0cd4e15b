#!/usr/bin/env bash
# A throw-away test network: one PC namespace and camera namespaces, on one bridge (or two)
# in a namespace of its own, so that nothing reaches the machine's own network. Runs a
# command in the PC namespace and removes everything it made when it ends, however it ends.
#
# lan.sh --help lists the options and what COMMAND sees.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: lan.sh [--sim CAMERA-SIM] [--camera "ARGS"]... [--cameras N "ARGS"] [--peer "COMMAND"]...
              [--second-link] [--second-camera "ARGS"]... [--foreign-camera "ARGS"]...
              [--no-default-route] [--quiet] -- COMMAND [ARG...]
A throw-away test network in network namespaces (root only): a PC namespace and camera
namespaces on a bridge of their own, addresses from 198.18.0.0/15. Runs COMMAND in the PC
namespace and removes everything it made when it ends.

  --sim CAMERA-SIM  the camera-sim program the cameras run
  --camera "ARGS"   one camera running CAMERA-SIM --listen ADDR --search --port 0
                    --ready-file F --store DIR ARGS (ARGS may name its own --port)
  --cameras N ARGS  N such cameras with the same ARGS
  --peer "COMMAND"  one namespace running COMMAND (through sh -c); it gets PEER_ADDR and
                    must create the file PEER_READY once it listens
  --second-link     a second bridge, and a second interface of the PC (eth1) on it; the
                    default route stays on eth0. The first bridge then is 198.18.0.0/16,
                    the second 198.19.0.0/24.
  --second-camera "ARGS"   a camera on the second bridge, in eth1's subnet (implies
                    --second-link)
  --foreign-camera "ARGS"  a camera on the second bridge on a subnet of its own
                    (198.19.200.0/24), as on a factory address; it answers on-link
  --no-default-route  the PC gets only its on-link routes, as a laptop cabled straight to
                    a camera or to a switch without a gateway
  --quiet           no progress lines on standard error
  -h, --help        show this help

The hosts are numbered in the order given, from 1; host K is named camera-K (or peer-K) in
every namespace's hosts file. COMMAND sees LAN_DIR (a private folder; host K's output is
LAN_DIR/hK.log), LAN_NETNS (the PC namespace), LAN_PC_ADDR (eth0), LAN_PC_ADDR2 (eth1, empty
without a second link), and, in the order given, LAN_HOSTS (all addresses), LAN_PORTS
(camera-sim's TCP port or "-" for a peer) and LAN_STORES.
Exit status: COMMAND's, 77 when not root (a skip for ctest), 2 on a wrong option or a set-up
failure.
EOF
}

sim=""
quiet=0
second_link=0
default_route=1
hosts_kind=()  # "camera" or "peer"
hosts_link=()  # "first", "second" or "foreign"
hosts_arg=()
# OPTION COUNT ARGS...: the option has its COUNT values (set -u would end the scan unnamed).
values() {
    if (($# < $2 + 3)); then
        echo "lan.sh: $1 needs $2 value(s) (lan.sh --help lists them)" >&2
        exit 2
    fi
}
while (($#)); do
    case "$1" in
    --sim | --camera | --peer | --second-camera | --foreign-camera) values "$1" 1 "$@" ;;
    --cameras)
        values "$1" 2 "$@"
        [[ "$2" =~ ^[0-9]+$ ]] || { echo "lan.sh: --cameras needs a count, not '$2'" >&2; exit 2; } ;;
    esac
    case "$1" in
    --sim) sim="$2"; shift 2 ;;
    --camera) hosts_kind+=(camera); hosts_link+=(first); hosts_arg+=("$2"); shift 2 ;;
    --cameras)
        for ((i = 0; i < $2; i++)); do
            hosts_kind+=(camera); hosts_link+=(first); hosts_arg+=("$3")
        done
        shift 3 ;;
    --peer) hosts_kind+=(peer); hosts_link+=(first); hosts_arg+=("$2"); shift 2 ;;
    --second-link) second_link=1; shift ;;
    --second-camera | --foreign-camera)
        second_link=1
        link="${1#--}"
        hosts_kind+=(camera); hosts_link+=("${link%-camera}"); hosts_arg+=("$2")
        shift 2 ;;
    --no-default-route) default_route=0; shift ;;
    --quiet) quiet=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    *) echo "lan.sh: unknown option '$1' (lan.sh --help lists them)" >&2; exit 2 ;;
    esac
done

SKIP=77
if [[ "$(id -u)" != 0 ]]; then
    echo "SKIP: the test network needs root (network namespaces, veth, bridge)"
    exit $SKIP
fi
for tool in ip setpriv; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: the test network needs '$tool' (Debian: iproute2, util-linux)"
        exit $SKIP
    fi
done

if (($# == 0)); then
    echo "lan.sh: no command given" >&2
    exit 2
fi
count=${#hosts_kind[@]}
if ((count > 250 * 254)); then
    echo "lan.sh: at most $((250 * 254)) hosts" >&2
    exit 2
fi
on_second=0
on_foreign=0
for link in "${hosts_link[@]}"; do
    [[ "$link" == second ]] && on_second=$((on_second + 1))
    [[ "$link" == foreign ]] && on_foreign=$((on_foreign + 1))
done
if ((on_second > 250 || on_foreign > 250)); then
    echo "lan.sh: at most 250 cameras on each subnet of the second bridge" >&2
    exit 2
fi
for kind in "${hosts_kind[@]}"; do
    if [[ "$kind" == camera && ! -x "$sim" ]]; then
        echo "lan.sh: --camera needs --sim with the camera-sim program" >&2
        exit 2
    fi
done

say() { ((quiet)) || echo "lan.sh: $*" >&2; }

# Names carry our process id, so parallel runs never meet; namespaces of runs that died
# without cleaning up are recognised by their dead id and removed first.
prefix="ipcam$$"
lan="$prefix-lan"
pc="$prefix-pc"
camera_ns() { echo "$prefix-h$1"; }
first_addr() { echo "198.18.$((1 + ($1 - 1) / 250)).$((1 + ($1 - 1) % 250))"; }
pc_addr=198.18.0.1
pc_addr2=""
first_prefix=15
if ((second_link)); then
    # Two subnets that do not overlap, so that each bridge has its own connected route.
    first_prefix=16
    pc_addr2=198.19.0.1
fi
# Every host's address and prefix, in the order given.
addrs=()
prefixes=()
second_n=0
foreign_n=0
for ((k = 1; k <= count; k++)); do
    case "${hosts_link[k - 1]}" in
    first) addrs+=("$(first_addr "$k")"); prefixes+=("$first_prefix") ;;
    second) second_n=$((second_n + 1)); addrs+=("198.19.0.$((1 + second_n))"); prefixes+=(24) ;;
    foreign) foreign_n=$((foreign_n + 1)); addrs+=("198.19.200.$((1 + foreign_n))"); prefixes+=(24) ;;
    esac
done
host_addr() { echo "${addrs[$1 - 1]}"; }

remove_namespace() {
    ip netns del "$1" 2>/dev/null || true
    rm -rf "/etc/netns/$1"
}

# A run killed between writing /etc/netns/NAME and adding NAME leaves the folder alone.
stale_names() {
    ip netns list 2>/dev/null | awk '{print $1}' || true
    local dir
    for dir in /etc/netns/ipcam*; do
        [[ -d "$dir" ]] && echo "${dir##*/}"
    done
    return 0
}
for stale in $(stale_names | grep -E '^ipcam[0-9]+-' | sort -u || true); do
    pid="${stale#ipcam}"
    pid="${pid%%-*}"
    if ! kill -0 "$pid" 2>/dev/null; then
        remove_namespace "$stale"
    fi
done

work="$(mktemp -d /tmp/lan.XXXXXX)"
pids=()
made=()

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    local pid
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    # Bounded wait for the hosts to end, then the hard way.
    local tries
    for ((tries = 0; tries < 100; tries++)); do
        local alive=0
        for pid in "${pids[@]}"; do
            if kill -0 "$pid" 2>/dev/null; then alive=1; break; fi
        done
        ((alive)) || break
        sleep 0.05
    done
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    local ns
    # Whatever the command started itself and left running would outlive its namespace.
    for ns in "${made[@]}"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
    done
    for ns in "${made[@]}"; do
        remove_namespace "$ns"
    done
    rm -rf "$work"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Every namespace gets its own resolver and hosts files, so that no name lookup leaves it,
# and a hosts line without services that talk to daemons of the machine's own network.
hosts_file="$work/hosts"
{
    echo "127.0.0.1 localhost"
    echo "$pc_addr pc"
    [[ -z "$pc_addr2" ]] || echo "$pc_addr2 pc"
    for ((k = 1; k <= count; k++)); do
        echo "$(host_addr "$k") ${hosts_kind[k - 1]}-$k"
    done
} >"$hosts_file"
nsswitch="$work/nsswitch.conf"
sed -E 's/^hosts:.*/hosts: files dns/' /etc/nsswitch.conf >"$nsswitch" 2>/dev/null ||
    echo "hosts: files dns" >"$nsswitch"
grep -q '^hosts:' "$nsswitch" || echo "hosts: files dns" >>"$nsswitch"

add_namespace() {
    made+=("$1")
    mkdir -p "/etc/netns/$1"
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"/etc/netns/$1/resolv.conf"
    cp "$hosts_file" "/etc/netns/$1/hosts"
    cp "$nsswitch" "/etc/netns/$1/nsswitch.conf"
    ip netns add "$1"
    ip -n "$1" link set lo up
    ip netns exec "$1" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 \
        net.ipv6.conf.default.disable_ipv6=1 >/dev/null
}

say "making $count host(s) on a bridge ($prefix)"
add_namespace "$lan"
ip -n "$lan" link add br0 type bridge
# Flood the search group to every port; snooping would hide it until reports are seen.
ip -n "$lan" link set br0 type bridge mcast_snooping 0
ip -n "$lan" link set br0 up

add_namespace "$pc"
ip -n "$lan" link add pc type veth peer name eth0 netns "$pc"
ip -n "$lan" link set pc master br0 up
ip -n "$pc" addr add "$pc_addr/$first_prefix" dev eth0
ip -n "$pc" link set eth0 up
# The default route: without a choice of interface, the limited broadcast and the search
# group leave through it.
((default_route == 0)) || ip -n "$pc" route add default dev eth0
if ((second_link)); then
    ip -n "$lan" link add br1 type bridge
    ip -n "$lan" link set br1 type bridge mcast_snooping 0
    ip -n "$lan" link set br1 up
    ip -n "$lan" link add pc2 type veth peer name eth1 netns "$pc"
    ip -n "$lan" link set pc2 master br1 up
    ip -n "$pc" addr add "$pc_addr2/24" dev eth1
    ip -n "$pc" link set eth1 up
    # Answers of a camera on a foreign subnet arrive on eth1, while the way back to its
    # address is the default route; loose checking, as desktops have it, lets them in.
    ip netns exec "$pc" sysctl -q -w net.ipv4.conf.all.rp_filter=2 >/dev/null
fi

batch="$work/lan.batch"
: >"$batch"
for ((k = 1; k <= count; k++)); do
    ns="$(camera_ns "$k")"
    add_namespace "$ns"
    bridge=br0
    [[ "${hosts_link[k - 1]}" == first ]] || bridge=br1
    echo "link add h$k type veth peer name eth0 netns $ns" >>"$batch"
    echo "link set h$k master $bridge up" >>"$batch"
done
ip -n "$lan" -batch "$batch"
# Every host's default route is on-link, so that a camera on a foreign subnet still reaches
# the PC's address that the search came from.
for ((k = 1; k <= count; k++)); do
    ns="$(camera_ns "$k")"
    printf 'addr add %s/%s dev eth0\nlink set eth0 up\nroute add default dev eth0\n' \
        "$(host_addr "$k")" "${prefixes[k - 1]}" | ip -n "$ns" -batch -
done

# Start the hosts; each dies with this script even if it is killed without cleaning up.
for ((k = 1; k <= count; k++)); do
    ns="$(camera_ns "$k")"
    addr="$(host_addr "$k")"
    mkdir -p "$work/h$k.store"
    if [[ "${hosts_kind[k - 1]}" == camera ]]; then
        # shellcheck disable=SC2206 # the camera's options are meant to split at blanks
        extra=(${hosts_arg[k - 1]})
        port=(--port 0)
        for a in "${extra[@]}"; do [[ "$a" == --port ]] && port=(); done
        ip netns exec "$ns" setpriv --pdeathsig TERM "$sim" --listen "$addr" --search \
            "${port[@]}" --ready-file "$work/h$k.ready" --store "$work/h$k.store" \
            "${extra[@]}" >"$work/h$k.log" 2>&1 &
    else
        ip netns exec "$ns" env PEER_ADDR="$addr" PEER_READY="$work/h$k.ready" \
            setpriv --pdeathsig TERM sh -c "${hosts_arg[k - 1]}" >"$work/h$k.log" 2>&1 &
    fi
    pids+=($!)
done

# Wait until every host is ready: bounded in time, and a host that died ends the wait.
for ((k = 1; k <= count; k++)); do
    for ((tries = 0; ; tries++)); do
        [[ -s "$work/h$k.ready" ]] && break
        if ! kill -0 "${pids[k - 1]}" 2>/dev/null || ((tries >= 1500)); then
            echo "lan.sh: host $k ($(host_addr "$k")) did not get ready:" >&2
            cat "$work/h$k.log" >&2 || true
            exit 2
        fi
        sleep 0.02
    done
done

hosts_list=()
ports_list=()
stores_list=()
for ((k = 1; k <= count; k++)); do
    hosts_list+=("$(host_addr "$k")")
    if [[ "${hosts_kind[k - 1]}" == camera ]]; then
        ports_list+=("$(tr -dc '0-9' <"$work/h$k.ready")")
    else
        ports_list+=(-)
    fi
    stores_list+=("$work/h$k.store")
done
say "ready; running $1 in the PC namespace"

# In the background with a wait, because bash holds a trapped signal until a foreground
# command ends; stdin is handed on explicitly since background commands lose it.
ip netns exec "$pc" env LAN_DIR="$work" LAN_NETNS="$pc" LAN_PC_ADDR="$pc_addr" \
    LAN_PC_ADDR2="$pc_addr2" \
    LAN_HOSTS="${hosts_list[*]}" LAN_PORTS="${ports_list[*]}" LAN_STORES="${stores_list[*]}" \
    setpriv --pdeathsig TERM "$@" <&0 &
pids+=($!)
status=0
wait "${pids[-1]}" || status=$?
if ((status != 0)); then
    for ((k = 1; k <= count && k <= 8; k++)); do
        echo "--- log of host $k:" >&2
        tail -n 20 "$work/h$k.log" >&2 || true
    done
fi
exit $status

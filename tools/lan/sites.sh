# shellcheck shell=bash
# Sourced (bash): site networks of simulated cameras with a site host running sshd in each, for
# the collection's tests, the fleet demo and the fleet benchmark. Root only. Every namespace is
# named PREFIX-NAME with PREFIX "ipcam<pid>", as lan.sh's are, so a run killed before its trap
# ran is cleaned by the next one. Addresses come from 198.18.0.0/15 only.
#
#   sites_start DIR            the run's folder; stale namespaces removed, the client key made
#   sites_ns NAME              the namespace's name
#   sites_namespace NAME [HOSTS_FILE]
#   sites_bridge NAME          a bridge in the "lan" namespace
#   sites_plug NAME BRIDGE IFNAME ADDR/PREFIX
#   sites_camera NAME ADDR SIM SERIES [CAMERA-SIM ARGS...]
#   sites_sshd NAME ADDR       an sshd on ADDR:22 that takes the run's client key; its sessions
#                              find programs in DIR/bin first (as an installed ipcamera-tools)
#                              and keep their journal in DIR/state/NAME
#   sites_wait_ready           every camera's ready file and every sshd listening, bounded
#   sites_cleanup              everything above removed; call it from the caller's EXIT trap
#   sites_fleet SHOPS CAMERAS SIM PASSWORD [FAILING]
#                              the fleet layout below; FAILING: the shops (letters, or "all")
#                              whose last camera fails
#   sites_ansible_files COLLECTION   ansible.cfg, the collection (a folder, copied; or a tarball,
#                              installed by ansible-galaxy) and the site hosts' inventory
#                              (inventory.yml) in the run's folder
#   sites_playbook LOG ARGS...  ansible-playbook in the controller's namespace, nothing of the
#                              user's home in use; prints its exit status
#
# The fleet layout: the controller and one site host per shop on br0, each shop's cameras on a
# bridge of their own, all shops with the SAME camera addresses:
#
#   ctl 198.18.0.1 --- br0 --- ga 198.18.0.11 | 198.18.1.254 --- brA --- a1..aN 198.18.1.1..N
#                          \-- gb 198.18.0.12 | 198.18.1.254 --- brB --- b1..bN 198.18.1.1..N
#
# Shop x's site host is the inventory host shop-x; its first camera is named entrance-x in the
# shop's hosts file, the others have no name. A failing shop's last camera has another password. Arrays after sites_fleet: SITES_SHOPS (a, b, ...), SITES_CAMERAS_OF[x] (its camera
# names), SITES_ADDR[name] (every host's address).

SITES_PREFIX="ipcam$$"
SITES_DIR=""
SITES_MADE=()
SITES_PIDS=()
SITES_CAMS=()
SITES_SSHD=()
SITES_SHOPS=()
declare -A SITES_ADDR=()
declare -A SITES_CAMERAS_OF=()
sites_marker=/run/sshd/.made-by-ipcamera-ansible-test

sites_ns() { echo "$SITES_PREFIX-$1"; }

sites_start() {
    SITES_DIR="$1"
    local stale pid
    # Namespaces of runs that were killed before their trap ran, known by their dead process id.
    for stale in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^ipcam[0-9]+-' || true); do
        pid="${stale#ipcam}"
        pid="${pid%%-*}"
        if ! kill -0 "$pid" 2>/dev/null; then
            ip netns del "$stale" 2>/dev/null || true
            rm -rf "/etc/netns/$stale"
        fi
    done
    # sshd needs /run/sshd. Parallel runs share it: each holds a shared lock on sshd's program
    # while it may need the folder, and the last one out removes it when a run made it (the marker).
    exec {sites_sshd_lock}</usr/sbin/sshd
    flock -s "$sites_sshd_lock"
    if [[ ! -d /run/sshd ]]; then
        # A run beside this one may make it at the same moment.
        mkdir -m 0755 /run/sshd 2>/dev/null || [[ -d /run/sshd ]] || return 1
        touch "$sites_marker"
    fi
    ssh-keygen -q -t ed25519 -N "" -f "$SITES_DIR/client_key" -C "ipcamera-sites-$$"
    cp "$SITES_DIR/client_key.pub" "$SITES_DIR/authorized_keys"
    : >"$SITES_DIR/known_hosts"
}

sites_cleanup() {
    local ns pid tries alive
    for pid in "${SITES_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for ns in "${SITES_MADE[@]}"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
    done
    wait 2>/dev/null || true
    # Killed is not yet gone; they hold the namespaces and the lock below too. Bounded.
    for ((tries = 0; tries < 100; tries++)); do
        alive=0
        for ns in "${SITES_MADE[@]}"; do
            [[ -z "$(ip netns pids "$ns" 2>/dev/null)" ]] || { alive=1; break; }
        done
        ((alive)) || break
        sleep 0.02
    done
    for ns in "${SITES_MADE[@]}"; do
        ip netns del "$ns" 2>/dev/null || true
        rm -rf "/etc/netns/$ns"
    done
    SITES_MADE=()
    # Our sshd processes are gone (killed and waited for); another run may still need the folder.
    if [[ -n "${sites_sshd_lock:-}" ]] && flock -xn "$sites_sshd_lock" && [[ -e "$sites_marker" ]]; then
        rm -f "$sites_marker"
        rmdir /run/sshd 2>/dev/null || true
    fi
    [[ -z "${sites_sshd_lock:-}" ]] || exec {sites_sshd_lock}<&-
    sites_sshd_lock=""
}

sites_namespace() {
    local ns
    ns="$(sites_ns "$1")"
    SITES_MADE+=("$ns")
    mkdir -p "/etc/netns/$ns"
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"/etc/netns/$ns/resolv.conf"
    if [[ -n "${2:-}" ]]; then
        cp "$2" "/etc/netns/$ns/hosts"
    else
        echo "127.0.0.1 localhost" >"/etc/netns/$ns/hosts"
    fi
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip netns exec "$ns" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 \
        net.ipv6.conf.default.disable_ipv6=1 >/dev/null
}

sites_bridge() {
    local lan
    lan="$(sites_ns lan)"
    ip -n "$lan" link add "$1" type bridge
    ip -n "$lan" link set "$1" type bridge mcast_snooping 0
    ip -n "$lan" link set "$1" up
}

# The bridge's end is NAME and the interface's last character: unique while names are.
sites_plug() {
    local ns lan end
    ns="$(sites_ns "$1")" lan="$(sites_ns lan)" end="$1${3: -1}"
    ip -n "$lan" link add "$end" type veth peer name "$3" netns "$ns"
    ip -n "$lan" link set "$end" master "$2" up
    ip -n "$ns" addr add "$4" dev "$3"
    ip -n "$ns" link set "$3" up
}

# Each line of camera-sim's standard output with the time it came: "restarting" and
# "listening" give each camera's time away, measured at the camera.
sites_stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

sites_camera() {
    local name="$1" address="$2" sim="$3" series="$4"
    shift 4
    mkdir -p "$SITES_DIR/$name.store"
    ip netns exec "$(sites_ns "$name")" setpriv --pdeathsig TERM "$sim" --listen "$address" \
        --port 80 --series "$series" --user admin --store "$SITES_DIR/$name.store" \
        --ready-file "$SITES_DIR/$name.ready" --search "$@" 2>&1 | sites_stamp >"$SITES_DIR/$name.out" &
    SITES_PIDS+=($!)
    SITES_CAMS+=("$name")
}

sites_sshd() {
    local name="$1" address="$2"
    mkdir -p "$SITES_DIR/bin" "$SITES_DIR/state/$name"
    ssh-keygen -q -t ed25519 -N "" -f "$SITES_DIR/host_key_$name" -C "$name"
    echo "$address $(cut -d' ' -f1,2 "$SITES_DIR/host_key_$name.pub")" >>"$SITES_DIR/known_hosts"
    cat >"$SITES_DIR/sshd_$name.conf" <<EOF
ListenAddress $address:22
HostKey $SITES_DIR/host_key_$name
AuthorizedKeysFile $SITES_DIR/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
UseDNS no
StrictModes no
PidFile none
MaxStartups 100
SetEnv PATH=$SITES_DIR/bin:/usr/sbin:/usr/bin:/sbin:/bin XDG_STATE_HOME=$SITES_DIR/state/$name
Subsystem sftp internal-sftp
EOF
    ip netns exec "$(sites_ns "$name")" setpriv --pdeathsig TERM /usr/sbin/sshd -D -e \
        -f "$SITES_DIR/sshd_$name.conf" >"$SITES_DIR/sshd_$name.log" 2>&1 &
    SITES_PIDS+=($!)
    SITES_SSHD+=("$name")
}

sites_wait_ready() {
    local tries ready cam host
    for ((tries = 0; ; tries++)); do
        ready=1
        for cam in "${SITES_CAMS[@]}"; do [[ -s "$SITES_DIR/$cam.ready" ]] || { ready=0; break; }; done
        if ((ready)); then
            for host in "${SITES_SSHD[@]}"; do
                ip netns exec "$(sites_ns "$host")" ss -Hltn "sport = :22" | grep -q . || { ready=0; break; }
            done
        fi
        ((ready)) && return 0
        if ((tries >= 1000)); then
            cat "$SITES_DIR"/*.out "$SITES_DIR"/sshd_*.log >&2 2>/dev/null || true
            echo "the site networks did not get ready" >&2
            return 1
        fi
        sleep 0.02
    done
}

sites_fleet() {
    local shops="$1" cameras="$2" sim="$3" password="$4" failing="${5:-}"
    local letters=(a b c d e f g h i j k l m n o p q r s t u v w x y z) x i cam pass hosts
    ((shops >= 1 && shops <= ${#letters[@]} && cameras >= 1 && cameras <= 200)) || return 2
    SITES_ADDR[ctl]=198.18.0.1
    for ((i = 0; i < shops; i++)); do
        x="${letters[i]}"
        SITES_SHOPS+=("$x")
        SITES_ADDR[g$x]="198.18.0.$((11 + i))"
    done
    # The controller and the site hosts see the same hosts file; each shop's cameras add theirs.
    {
        echo "127.0.0.1 localhost"
        echo "${SITES_ADDR[ctl]} ctl"
        for x in "${SITES_SHOPS[@]}"; do echo "${SITES_ADDR[g$x]} shop-$x"; done
    } >"$SITES_DIR/hosts"
    sites_namespace lan
    sites_bridge br0
    sites_namespace ctl "$SITES_DIR/hosts"
    sites_plug ctl br0 eth0 "${SITES_ADDR[ctl]}/24"
    for x in "${SITES_SHOPS[@]}"; do
        hosts="$SITES_DIR/hosts-$x"
        { cat "$SITES_DIR/hosts"; echo "198.18.1.1 entrance-$x"; } >"$hosts"
        sites_bridge "br${x^^}"
        sites_namespace "g$x" "$hosts"
        sites_plug "g$x" br0 eth0 "${SITES_ADDR[g$x]}/24"
        sites_plug "g$x" "br${x^^}" eth1 198.18.1.254/24
        # The search's broadcasts and multicasts leave by a default route; keep them on the camera LAN.
        ip -n "$(sites_ns "g$x")" route add default dev eth1
        SITES_CAMERAS_OF[$x]=""
        for ((i = 1; i <= cameras; i++)); do
            cam="$x$i"
            SITES_ADDR[$cam]="198.18.1.$i"
            SITES_CAMERAS_OF[$x]+="$cam "
            sites_namespace "$cam" "$hosts"
            sites_plug "$cam" "br${x^^}" eth0 "198.18.1.$i/24"
            ip -n "$(sites_ns "$cam")" route add default dev eth0
            pass="$password"
            if ((i == cameras && cameras > 1)) && [[ "$failing" == all || " $failing " == *" $x "* ]]; then
                pass="another-$RANDOM"
            fi
            sites_camera "$cam" "198.18.1.$i" "$sim" vga --password "$pass" --restart-after 0 --down 2
        done
        sites_sshd "g$x" "${SITES_ADDR[g$x]}"
    done
}

# sites_ansible_cfg DIR FORKS: DIR/ansible.cfg for plays run from DIR: its collections,
# inventory and temporary folders, and ssh that trusts only the keys in DIR/known_hosts.
sites_ansible_cfg() {
    local dir="$1" forks="$2"
    cat >"$dir/ansible.cfg" <<EOF
[defaults]
forks = $forks
collections_path = $dir/collections
inventory = $dir/inventory.yml
remote_tmp = $dir/remote-tmp
local_tmp = $dir/local-tmp
log_path = $dir/ansible.log
no_target_syslog = True
retry_files_enabled = False
interpreter_python = /usr/bin/python3
host_key_checking = True
timeout = 10

[ssh_connection]
pipelining = True
control_path_dir = $dir/cp
ssh_args = -F /dev/null -o ControlMaster=auto -o ControlPersist=60s -o UserKnownHostsFile=$dir/known_hosts -o GlobalKnownHostsFile=/dev/null -o StrictHostKeyChecking=yes -o BatchMode=yes
EOF
}

sites_ansible_files() {
    local collection="$1" x
    mkdir -p "$SITES_DIR/collections/ansible_collections/tarnwick" "$SITES_DIR/home" \
        "$SITES_DIR/remote-tmp" "$SITES_DIR/local-tmp" "$SITES_DIR/cp"
    if [[ -d "$collection" ]]; then
        cp -r "$collection" "$SITES_DIR/collections/ansible_collections/tarnwick/ipcamera"
    else
        # Without a network: nothing is fetched.
        env HOME="$SITES_DIR/home" ANSIBLE_HOME="$SITES_DIR/home/.ansible" unshare -n ansible-galaxy \
            collection install "$collection" -p "$SITES_DIR/collections" >"$SITES_DIR/galaxy.log" 2>&1 ||
            { cat "$SITES_DIR/galaxy.log" >&2; return 1; }
    fi
    sites_ansible_cfg "$SITES_DIR" 30
    {
        echo "all:"
        echo "  children:"
        echo "    site_hosts:"
        echo "      vars:"
        echo "        ansible_user: root"
        echo "        ansible_ssh_private_key_file: $SITES_DIR/client_key"
        echo "      hosts:"
        for x in "${SITES_SHOPS[@]}"; do echo "        shop-$x: {ansible_host: ${SITES_ADDR[g$x]}}"; done
    } >"$SITES_DIR/inventory.yml"
}

sites_playbook() {
    local log="$1" status=0
    shift
    ip netns exec "$(sites_ns ctl)" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$SITES_DIR/home" \
        LANG=C.UTF-8 ANSIBLE_CONFIG="$SITES_DIR/ansible.cfg" ANSIBLE_HOME="$SITES_DIR/home/.ansible" \
        ANSIBLE_FORCE_COLOR=0 ANSIBLE_NOCOLOR=1 \
        timeout "${SITES_PLAY_TIMEOUT:-300}" ansible-playbook "$@" >"$log" 2>&1 || status=$?
    echo "$status"
}

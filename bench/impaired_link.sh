#!/usr/bin/env bash
# The impaired-link benchmark: `ondira send` -> `ondira receive --yes`
# against `tar c | ssh tar x` between the same two network namespaces, in the
# same run, on a link whose round trip is delayed as on a home Wi-Fi.
#
#   bash bench/impaired_link.sh [build folder] [--runs N] [--quick]
#
# Rows: 1000 x 100 KiB at round trips of about 0, 10 and 40 ms, and 1 GiB at
# about 10 ms (--quick: 200 files, 64 MiB). Each row prints both times, the
# files per second and the ratio (Ondira's time over tar | ssh's), best of
# --runs (default 1), and once more as "RESULT key value" lines for
# bench/report.sh. Files live on a tmpfs on both sides.
#
# How the delay is made (this kernel has no netem): the receiver's veth is
# moved from the network's bridge to a bridge of its own with a tap A; a
# vde_switch hub holds A, and wirefilter joins that hub to a tap B on the
# network's bridge, delaying frames both ways (in order: wirefilter keeps a
# FIFO). Frames cross wirefilter once each way, so it delays by half the
# round trip. The hosts get static neighbour entries, and ping runs during
# the transfers of each row so the printed round trip is the one under load.
#
# Needs root. Every transfer is bounded by a time-out; namespaces, the
# processes in them (vde_switch, wirefilter, sshd, ondira, ping) and the
# temporary folder are removed however the script ends. Traffic stays
# inside the namespaces.
set -u

BUILD=build
RUNS=1
QUICK=0
while [ $# -gt 0 ]; do
    case $1 in
        --runs) RUNS=$2; shift 2 ;;
        --quick) QUICK=1; shift ;;
        -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) BUILD=$1; shift ;;
    esac
done

# Port 4455 and the namespaces are shared with the network tests: take the
# machine's lock unless `make bench` already holds it for us.
if [ -z "${ONDIRA_MACHINE_LOCKED:-}" ]; then
    ONDIRA_MACHINE_LOCKED=1 exec flock -o /tmp/ondira-machine.lock bash "$0" "$BUILD" --runs "$RUNS" \
        $([ "$QUICK" = 1 ] && echo --quick)
fi

# No child may inherit the lock's descriptor (a daemon left behind by a
# killed run would hold the machine's lock for good): the flock process
# waiting for this script holds it. Bash reads this script on 255.
for fd in /proc/$$/fd/*; do
    n=${fd##*/}
    if [ "$n" -gt 2 ] && [ "$n" != 255 ]; then eval "exec $n>&-"; fi
done

ONDIRA=$(realpath "$BUILD/ondira" 2>/dev/null)
for need in "$ONDIRA" /usr/bin/vde_switch /usr/bin/wirefilter /usr/sbin/sshd /usr/bin/ssh /usr/bin/ping; do
    if [ ! -x "$need" ]; then
        echo "impaired link: ${need:-$BUILD/ondira} missing (make deps installs vde-switch, vde-wirefilter, openssh-server, iputils-ping); skipped"
        exit 0
    fi
done
if [ "$(id -u)" != 0 ]; then
    echo "impaired link: needs root for the network namespaces; skipped"
    exit 0
fi

FILES=1000
FILE_BYTES=102400
BIG_MIB=1024
if [ "$QUICK" = 1 ]; then FILES=200; BIG_MIB=64; fi
SMALL_TIMEOUT=900   # the slowest row before batching took about 280 s
BIG_TIMEOUT=600

TAG=odil$(($$ % 100000))
SW=${TAG}sw
SENDER=${TAG}h1
RECEIVER=${TAG}h2
NET=10.$((10 + $$ % 200)).7
SENDER_IP=$NET.1
RECEIVER_IP=$NET.2
TMP=$(mktemp -d /dev/shm/ondira-impaired-XXXXXX)
PING_PID=

cleanup() {
    local ns pids
    trap - EXIT INT TERM
    for ns in "$SENDER" "$RECEIVER" "$SW"; do
        pids=$(ip netns pids "$ns" 2>/dev/null)
        [ -n "$pids" ] && kill $pids 2>/dev/null
    done
    sleep 0.3
    for ns in "$SENDER" "$RECEIVER" "$SW"; do
        pids=$(ip netns pids "$ns" 2>/dev/null)
        [ -n "$pids" ] && kill -9 $pids 2>/dev/null
        ip netns del "$ns" 2>/dev/null
    done
    rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
must() { "$@" || { echo "impaired link: failed: $*" >&2; exit 1; }; }
now() { date +%s.%N; }

# --- the network: a bridge in its own namespace, one veth per host --------
must ip netns add "$SW"
must ip -n "$SW" link add br0 type bridge
must ip -n "$SW" link set br0 up
must ip -n "$SW" link set lo up
add_host() {  # namespace, address, switch-side veth name
    must ip netns add "$1"
    must ip link add "$3" type veth peer name eth0 netns "$1"
    must ip link set "$3" netns "$SW"
    must ip -n "$SW" link set "$3" master br0
    must ip -n "$SW" link set "$3" up
    must ip -n "$1" link set lo up
    must ip -n "$1" addr add "$2/24" dev eth0
    must ip -n "$1" link set eth0 up
    must ip -n "$1" route add default dev eth0
}
add_host "$SENDER" "$SENDER_IP" "${TAG}v1"
add_host "$RECEIVER" "$RECEIVER_IP" "${TAG}v2"
mac() { ip -n "$1" -o link show eth0 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p'; }
must ip -n "$SENDER" neigh replace "$RECEIVER_IP" lladdr "$(mac "$RECEIVER")" dev eth0 nud permanent
must ip -n "$RECEIVER" neigh replace "$SENDER_IP" lladdr "$(mac "$SENDER")" dev eth0 nud permanent

# The delayed host's veth goes to a bridge of its own with tap A; tap B goes
# on the network's bridge; the hub and wirefilter join A and B.
DELAYED_VETH=${TAG}v2
TAP_A=${TAG}ta
TAP_B=${TAG}tb
VDE=$TMP/vde
must mkdir "$VDE"
must ip -n "$SW" link add br1 type bridge
must ip -n "$SW" link set br1 up
must ip -n "$SW" tuntap add dev "$TAP_A" mode tap
must ip -n "$SW" tuntap add dev "$TAP_B" mode tap
must ip -n "$SW" link set "$DELAYED_VETH" nomaster
must ip -n "$SW" link set "$DELAYED_VETH" master br1
must ip -n "$SW" link set "$TAP_A" master br1
must ip -n "$SW" link set "$TAP_B" master br0
must ip -n "$SW" link set "$TAP_A" up
must ip -n "$SW" link set "$TAP_B" up
must in_ns "$SW" vde_switch --daemon --hub --tap "$TAP_A" --sock "$VDE/hub" --pidfile "$VDE/hub.pid" \
    </dev/null >"$VDE/hub.log" 2>&1

WIREFILTER_GROUP=
set_delay() {  # one-way delay in ms (0: none), jitter in ms
    if [ -n "$WIREFILTER_GROUP" ]; then
        kill -- "-$WIREFILTER_GROUP" 2>/dev/null
        sleep 0.3
    fi
    local delay=""
    [ "$1" != 0 ] && delay="-d $1+$2"
    rm -f "$VDE/wirefilter.pid"
    # wirefilter reads commands on its standard input and ends at its end:
    # `sleep infinity` keeps it open. The shell leads its own session, so its
    # process group is the handle to stop it.
    in_ns "$SW" setsid -f sh -c "echo \$\$ >'$VDE/wirefilter.pid'; sleep infinity | exec wirefilter -v '$VDE/hub:tap://$TAP_B' $delay" \
        </dev/null >"$VDE/wirefilter.log" 2>&1
    for _ in $(seq 50); do [ -s "$VDE/wirefilter.pid" ] && break; sleep 0.1; done
    WIREFILTER_GROUP=$(cat "$VDE/wirefilter.pid" 2>/dev/null)
    [ -n "$WIREFILTER_GROUP" ] || { echo "impaired link: wirefilter did not start" >&2; exit 1; }
    for _ in $(seq 50); do in_ns "$SENDER" ping -c 1 -W 1 "$RECEIVER_IP" >/dev/null 2>&1 && return; sleep 0.1; done
    echo "impaired link: no answer across the delayed link" >&2
    exit 1
}

# --- a throw-away sshd in the receiver's namespace ------------------------
SSH=$TMP/ssh
must mkdir -p "$SSH" /run/sshd
must ssh-keygen -q -t ed25519 -N "" -f "$SSH/host"
must ssh-keygen -q -t ed25519 -N "" -f "$SSH/client"
cp "$SSH/client.pub" "$SSH/authorized_keys"
cat >"$SSH/sshd_config" <<EOF
ListenAddress $RECEIVER_IP
Port 22
HostKey $SSH/host
AuthorizedKeysFile $SSH/authorized_keys
PidFile $SSH/sshd.pid
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
EOF
in_ns "$RECEIVER" /usr/sbin/sshd -f "$SSH/sshd_config" -E "$SSH/sshd.log" </dev/null >/dev/null 2>&1
ssh_to_receiver() {
    in_ns "$SENDER" ssh -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
        -o LogLevel=ERROR -F /dev/null -i "$SSH/client" "root@$RECEIVER_IP" "$@"
}

# --- the two Ondira instances: their own home, settings and name ----------
for who in sender receiver; do must mkdir -p "$TMP/$who/home" "$TMP/$who/config"; done
as() {  # sender|receiver: the argv prefix that runs a command as that instance
    local ns=$SENDER
    [ "$1" = receiver ] && ns=$RECEIVER
    AS=(ip netns exec "$ns" env HOME="$TMP/$1/home" XDG_CONFIG_HOME="$TMP/$1/config" COMPUTERNAME="bench-$1")
}

# --- the payloads ---------------------------------------------------------
must mkdir -p "$TMP/out/small"
head -c $((FILES * FILE_BYTES)) /dev/urandom >"$TMP/out/all.bin"
(cd "$TMP/out/small" && split -b "$FILE_BYTES" -d -a 4 ../all.bin f) || exit 1
rm -f "$TMP/out/all.bin"
head -c $((BIG_MIB << 20)) /dev/urandom >"$TMP/out/big.bin"
must mkdir -p "$TMP/out/one"
head -c 1000 /dev/urandom >"$TMP/out/one/warm-up.bin"

received_ok() {  # folder, expected count, expected bytes
    local count bytes
    count=$(find "$1" -type f ! -path '*/.ondira-partial/*' | wc -l)
    bytes=$(find "$1" -type f ! -path '*/.ondira-partial/*' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    [ "$count" = "$2" ] && [ "$bytes" = "$3" ]
}

LAST_SECONDS=
# tar c | ssh tar x of `what` (a path below $TMP/out) into a fresh folder.
run_tar() {  # what, count, bytes, time-out
    local into=$TMP/in-tar t0 t1 rc
    rm -rf "$into"
    ssh_to_receiver "mkdir -p '$into'" || return 1
    t0=$(now)
    timeout "$4" sh -c "tar c -C '$TMP/out' '$1' | ip netns exec '$SENDER' ssh -o BatchMode=yes \
        -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -F /dev/null \
        -i '$SSH/client' 'root@$RECEIVER_IP' \"tar x -C '$into'\""
    rc=$?
    t1=$(now)
    LAST_SECONDS=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    received_ok "$into" "$2" "$3" || { echo "tar | ssh: rc $rc, files missing after ${LAST_SECONDS} s"; rm -rf "$into"; return 1; }
    rm -rf "$into"
}
# ondira send of `what` to a fresh `ondira receive --yes`, stopped once the
# send has ended (the sender's "completed" follows the receiver's receipt for
# a stream, its close otherwise: everything has arrived by then). Not --once:
# it ends the process at the last file's "completed", which can come before
# that file's receipt has left, and the sender then reports the file failed.
run_ondira() {  # what, count, bytes, time-out
    local into=$TMP/in-ondira t0 t1 rc receiver
    rm -rf "$into"
    mkdir -p "$into"
    as receiver
    "${AS[@]}" "$ONDIRA" receive --yes --dir "$into" </dev/null >"$TMP/receive.log" 2>&1 &
    receiver=$!  # ondira itself: ip and env exec it
    for _ in $(seq 100); do
        in_ns "$RECEIVER" ss -Hltn 'sport = :4455' | grep -q . && break
        sleep 0.1
    done
    t0=$(now)
    as sender
    # By name, as a person sends: only a device found by discovery is sent
    # a stream (an address alone says nothing of what the peer speaks).
    timeout "$4" "${AS[@]}" "$ONDIRA" send "$TMP/out/$1" --to bench-receiver --wait 20 </dev/null >"$TMP/send.log" 2>&1
    rc=$?
    t1=$(now)
    LAST_SECONDS=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    kill -INT "$receiver" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$receiver" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$receiver" 2>/dev/null && kill -9 "$receiver"
    wait "$receiver" 2>/dev/null
    if [ "$rc" != 0 ] || ! received_ok "$into" "$2" "$3"; then
        echo "ondira send: rc $rc after ${LAST_SECONDS} s; last lines of the sender:"
        tail -3 "$TMP/send.log" | sed 's/^/    /'
        rm -rf "$into"
        return 1
    fi
    rm -rf "$into"
}

# "min avg max" in ms of ping's replies on standard input, "- - -" without
# any (read from each reply: the summary is not there when ping is cut).
round_trips() {
    awk '{ for (i = 1; i <= NF; ++i) if ($i ~ /^time=/) { t = substr($i, 6) + 0; n++; s += t
               if (n == 1 || t < lo) lo = t; if (t > hi) hi = t } }
         END { if (n) printf "%.3f %.3f %.3f\n", lo, s / n, hi; else print "- - -" }'
}
# ping in the background from the sender, read when stopped.
# (`ip netns exec` and stdbuf exec ping, so $! is ping itself.)
ping_start() { ip netns exec "$SENDER" stdbuf -oL ping -i 0.2 -n "$RECEIVER_IP" >"$TMP/ping.txt" 2>&1 & PING_PID=$!; }
ping_stop() {  # prints "min avg max" in ms, or "- - -"
    kill -INT "$PING_PID" 2>/dev/null
    wait "$PING_PID" 2>/dev/null
    PING_PID=
    round_trips <"$TMP/ping.txt"
}
ping_idle() { in_ns "$SENDER" ping -c 10 -i 0.2 -n "$RECEIVER_IP" 2>/dev/null | round_trips; }

result() { echo "RESULT $1 $2"; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "") print b; else if (b == "") print a; else print (b < a ? b : a) }'; }

# One row: both tools on what, RUNS times each, alternated; best of each.
measure() {  # key, what, count, bytes, time-out, label
    local key=$1 what=$2 count=$3 bytes=$4 limit=$5 label=$6 i tar_best="" ondira_best="" load
    ping_start
    for i in $(seq "$RUNS"); do
        if run_tar "$what" "$count" "$bytes" "$limit"; then
            echo "  $label, run $i: tar | ssh ${LAST_SECONDS} s"
            tar_best=$(best "$tar_best" "$LAST_SECONDS")
        fi
        if run_ondira "$what" "$count" "$bytes" "$limit"; then
            echo "  $label, run $i: ondira send ${LAST_SECONDS} s"
            ondira_best=$(best "$ondira_best" "$LAST_SECONDS")
        fi
    done
    read -r lmin lavg lmax <<<"$(ping_stop)"
    echo "  $label: round trip under load min/avg/max $lmin/$lavg/$lmax ms"
    result "${key}_ping_load_avg_ms" "$lavg"
    result "${key}_ping_load_max_ms" "$lmax"
    [ -n "$tar_best" ] && result "${key}_tar_seconds" "$tar_best"
    [ -n "$ondira_best" ] && result "${key}_ondira_seconds" "$ondira_best"
    if [ -n "$tar_best" ] && [ -n "$ondira_best" ]; then
        local ratio
        ratio=$(awk -v o="$ondira_best" -v t="$tar_best" 'BEGIN { printf "%.2f", o / t }')
        result "${key}_ratio" "$ratio"
        if [ "$count" -gt 1 ]; then
            result "${key}_ondira_files_per_s" "$(awk -v n="$count" -v s="$ondira_best" 'BEGIN { printf "%.1f", n / s }')"
            result "${key}_tar_files_per_s" "$(awk -v n="$count" -v s="$tar_best" 'BEGIN { printf "%.1f", n / s }')"
        elif [ "$bytes" -ge $((1 << 20)) ]; then
            result "${key}_ondira_mbps" "$(awk -v b="$bytes" -v s="$ondira_best" 'BEGIN { printf "%.1f", b / s / 1e6 }')"
            result "${key}_tar_mbps" "$(awk -v b="$bytes" -v s="$tar_best" 'BEGIN { printf "%.1f", b / s / 1e6 }')"
        fi
        echo "  $label: Ondira ${ondira_best} s, tar | ssh ${tar_best} s, ratio $ratio"
    fi
}

echo "impaired link: $FILES x $FILE_BYTES B and $BIG_MIB MiB, $RUNS run(s) each, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
set_delay 0 0
for _ in $(seq 50); do ssh_to_receiver true 2>/dev/null && break; sleep 0.2; done
ssh_to_receiver true || { echo "impaired link: the scratch sshd did not answer" >&2; exit 1; }
# Untimed: the first start of each instance makes its device key.
run_ondira one 1 1000 60 || exit 1

SMALL_BYTES=$((FILES * FILE_BYTES))
BIG_BYTES=$((BIG_MIB << 20))
for rtt in 0 10 40; do
    one_way=$((rtt / 2))
    jitter=$(awk -v d="$one_way" 'BEGIN { printf "%g", d / 10 }')
    set_delay "$one_way" "$jitter"
    read -r imin iavg imax <<<"$(ping_idle)"
    how="wirefilter -d ${one_way}+${jitter} on the receiver's link"
    [ "$rtt" = 0 ] && how="wirefilter without delay"
    echo "== round trip about $rtt ms ($how): idle ping min/avg/max $imin/$iavg/$imax ms"
    result "rtt${rtt}_ping_idle_avg_ms" "$iavg"
    # What one tiny file costs each tool: start-up, discovery, handshakes.
    measure "one_rtt${rtt}" one 1 1000 60 "1 file of 1000 B at $rtt ms"
    measure "small_rtt${rtt}" small "$FILES" "$SMALL_BYTES" "$SMALL_TIMEOUT" "$FILES x 100 KiB at $rtt ms"
    if [ "$rtt" = 10 ]; then
        measure "big_rtt${rtt}" big.bin 1 "$BIG_BYTES" "$BIG_TIMEOUT" "$BIG_MIB MiB at $rtt ms"
    fi
done
echo "impaired link: done, load $(cut -d' ' -f1-3 /proc/loadavg)"

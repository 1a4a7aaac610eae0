#!/usr/bin/env bash
# `make bench`: one run of the transfer and discovery benchmarks (and the
# window's, when it is built), summed up as one table. Every ratio compares
# figures measured in this same run. Needs root for the network namespaces.
#
#   bash bench/report.sh [build folder]     (default: build)
#
# Files live on a tmpfs, so the figures are the engine's, not the disk's; the
# small files and the large file run once more on the disk, where every flush
# is real.
#
# The full output of each benchmark is kept in the log folder it prints.
set -u
BUILD=${1:-build}
LOG=$(mktemp -d /tmp/ondira-bench-log-XXXXXX)

run() {  # name, command...: output to $LOG/name.txt, echoed as it comes
    local name=$1
    shift
    echo "== $name: $*"
    "$@" 2>&1 | tee "$LOG/$name.txt"
}

if [ -x "$BUILD/bench_transfer" ]; then
    run transfer "$BUILD/bench_transfer"
    run transfer_disk "$BUILD/bench_transfer" --disk --only small --runs 1
    run transfer_disk_big "$BUILD/bench_transfer" --disk --only big --runs 2
    # The engine's own speed on the disk, every file flushed, best of 3
    # (its log sorts after transfer_disk's, so its figures are the ones kept).
    run transfer_disk_stream "$BUILD/bench_transfer" --disk --only stream --runs 3
else
    echo "$BUILD/bench_transfer not built" | tee "$LOG/transfer.txt"
fi
if [ -x "$BUILD/bench_send_limit" ]; then
    run send_limit "$BUILD/bench_send_limit"
else
    echo "$BUILD/bench_send_limit not built" | tee "$LOG/send_limit.txt"
fi
if [ -x "$BUILD/bench_discovery" ]; then
    run discovery "$BUILD/bench_discovery" --quick 10 30 100
else
    echo "$BUILD/bench_discovery not built" | tee "$LOG/discovery.txt"
fi
if [ -x "$BUILD/bench_discovery_protocol" ]; then
    run discovery_protocol "$BUILD/bench_discovery_protocol" 10 30
fi
# The same small files through the page: Chromium drives the real core as
# the window does (the page's end-to-end support), received on the disk.
if [ -x "$BUILD/ondira" ] && [ -f ui/dist/index.html ] && [ -d ui/node_modules ]; then
    run page env NO_COLOR=1 ONDIRA_BIN="$(realpath "$BUILD/ondira")" \
        bash -c 'cd ui && npx vitest run --config vitest.bench.config.ts'
else
    echo "page benchmark skipped: needs $BUILD/ondira, ui/dist and ui/node_modules" | tee "$LOG/page.txt"
fi
# A delayed link (vde_switch and wirefilter) against tar | ssh over the same
# link; `make bench` already holds the machine's lock.
run impaired_link env ONDIRA_MACHINE_LOCKED=1 bash bench/impaired_link.sh "$BUILD"
if [ -x "$BUILD/bench_window" ]; then
    run window "$BUILD/bench_window"
else
    : >"$LOG/window.txt"
fi

value() {  # key: its figure from the RESULT lines, "-" when missing
    local v
    v=$(awk -v k="$1" '$1 == "RESULT" && $2 == k { print $3 }' "$LOG"/*.txt | tail -1)
    echo "${v:--}"
}
fmt() {  # printf format, key
    local v
    v=$(value "$2")
    if [ "$v" = "-" ] || [ "$v" = "nan" ]; then echo "-"; else printf "$1" "$v"; fi
}

row() { printf "%-52s %s\n" "$1" "$2"; }

echo
echo "Ondira performance, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores: $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
echo "Linux $(uname -r); files on tmpfs unless marked disk; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf -- '-%.0s' {1..96}
echo
row "Measurement" "Result"
printf -- '-%.0s' {1..96}
echo
row "1 GiB, namespaces, free" \
    "$(fmt '%.2f s' big_seconds), $(fmt '%.0f MB/s' big_mbps), ratio $(fmt '%.2f' big_ratio) to 2 x openssl dgst ($(fmt '%.2f s' big_floor_seconds))"
row "1 GiB, namespaces, pinned to cores 0 and 1" \
    "$(fmt '%.2f s' big_pinned_seconds), $(fmt '%.0f MB/s' big_pinned_mbps), ratio $(fmt '%.2f' big_pinned_ratio) to 2 x openssl dgst ($(fmt '%.2f s' big_pinned_floor_seconds))"
row "1 GiB as a stream, read once on each side" \
    "$(fmt '%.2f s' big_stream_seconds), $(fmt '%.0f MB/s' big_stream_mbps), ratio $(fmt '%.2f' big_stream_ratio) to 1 x openssl dgst ($(fmt '%.2f s' big_stream_floor_seconds))"
row "1 GiB on disk, namespaces, free" \
    "$(fmt '%.2f s' disk_big_seconds), $(fmt '%.0f MB/s' disk_big_mbps), ratio $(fmt '%.2f' disk_big_ratio) to openssl dgst + dd conv=fsync ($(fmt '%.2f s' disk_big_floor_seconds))"
if [ "$(value scp_seconds)" = "-" ] && grep -qs '^scp: ' "$LOG/transfer.txt"; then
    row "1 GiB, scp between the same namespaces" "$(grep -m1 '^scp: ' "$LOG/transfer.txt" | cut -c6-)"
else
    row "1 GiB, scp between the same namespaces" \
        "$(fmt '%.2f s' scp_seconds), $(fmt '%.0f MB/s' scp_mbps); Ondira $(fmt 'x%.2f' scp_multiple) of scp"
fi
row "1000 x 100 KB, one session, one after another" "$(fmt '%.0f files/s' small_files_per_s) (tmpfs), $(fmt '%.0f files/s' disk_small_files_per_s) (disk, flushed)"
row "1000 x 100 KB, one session, three at a time" "$(fmt '%.0f files/s' small_window_files_per_s) (tmpfs), $(fmt '%.0f files/s' disk_small_window_files_per_s) (disk, flushed)"
row "1000 x 100 KB, one session, as one stream" "$(fmt '%.0f files/s' small_stream_files_per_s) (tmpfs), $(fmt '%.0f files/s' disk_small_stream_files_per_s) (disk, flushed)"
row "  against tar c | tar x; sync on the same disk" \
    "$(fmt '%.0f files/s' disk_small_tar_files_per_s), ratio $(fmt '%.2f' disk_small_stream_tar_ratio) (Ondira over tar)"
page_ratio() {  # files/s through the page over the engine's on the disk
    local page disk
    page=$(value page_small_files_per_s)
    disk=$(value disk_small_files_per_s)
    if [ "$page" = "-" ] || [ "$disk" = "-" ]; then echo "-"; else awk -v p="$page" -v d="$disk" 'BEGIN { printf "%.2f", p / d }'; fi
}
row "1000 x 100 KB through the page (disk)" \
    "$(fmt '%.0f files/s' page_small_files_per_s), ratio $(page_ratio) to the engine on disk"
row "24 x 16 MiB received at once" "$(fmt '%.0f MB/s in all' parallel_mbps)"
row "Peak RSS during 1 GiB (receiver / sender)" \
    "$(fmt '%.1f MB' big_rss_receiver_mb) / $(fmt '%.1f MB' big_rss_sender_mb)"
row "Peak RSS during 1000 small files (receiver / sender)" \
    "$(fmt '%.1f MB' small_rss_receiver_mb) / $(fmt '%.1f MB' small_rss_sender_mb)"
row "Peak RSS during 24 receptions (receiver / sender)" \
    "$(fmt '%.1f MB' parallel_rss_receiver_mb) / $(fmt '%.1f MB' parallel_rss_sender_mb)"
for l in 10 100 500; do
    row "Send limit $l Mbit/s, rate over 10 s" "$(fmt '%.2f Mbit/s' limit_${l}_mbits), ratio $(fmt '%.3f' limit_${l}_ratio) to the limit"
done
row "Send limit, two sends at once under one limit" \
    "$(fmt '%.2f Mbit/s' shared_two_mbits) together, ratio $(fmt '%.3f' shared_two_ratio) to $(fmt '%.0f Mbit/s' shared_limit_mbits)"
row "Send limit off: one send, limiter cost per frame" \
    "$(fmt '%.0f MB/s' off_mbps); $(fmt '%.2f ns' off_limiter_ns_per_frame) per frame = $(fmt '%.5f %%' off_limiter_share_percent) of its time"
impaired() {  # key, round trip aimed at, what: one row of the delayed link
    local per
    if [ "$(value "${1}_ondira_files_per_s")" != "-" ]; then
        per="$(fmt '%.1f files/s' "${1}_ondira_files_per_s")|$(fmt '%.1f files/s' "${1}_tar_files_per_s")"
    else
        per="$(fmt '%.0f MB/s' "${1}_ondira_mbps")|$(fmt '%.0f MB/s' "${1}_tar_mbps")"
    fi
    row "~$2 ms link (ping $(fmt '%.1f ms' "${1}_ping_load_avg_ms") loaded): $3" \
        "Ondira $(fmt '%.2f s' "${1}_ondira_seconds") (${per%|*}), tar | ssh $(fmt '%.2f s' "${1}_tar_seconds") (${per#*|}), ratio $(fmt '%.2f' "${1}_ratio")"
}
for rtt in 0 10 40; do impaired "small_rtt$rtt" "$rtt" "1000 x 100 KB"; done
impaired big_rtt10 10 "1 GiB"
row "Discovery: 10 instances all list all" "$(fmt '%.2f s' discovery_10_seconds)"
row "Discovery: 30 instances all list all" "$(fmt '%.2f s' discovery_30_seconds)"
row "Discovery: 100 instances all list all" "$(fmt '%.2f s' discovery_100_seconds)"
row "Discovery: 100 instances, timed from the last one ready" "$(fmt '%.2f s' discovery_100_from_ready_seconds)"
row "mDNS protocol alone, 30 engines: all resolve all" "$(fmt '%.3f s' discovery_protocol_30_seconds)"
row "mDNS protocol alone, 30 engines: settled, minutes 3-5" \
    "$(fmt '%.2f packets per engine per minute' discovery_protocol_30_settled_packets_per_minute)"
if [ -s "$LOG/window.txt" ] && grep -q "headless core" "$LOG/window.txt"; then
    row "Window: start and memory (median of 3)" "see below"
    sed -n '/^median of 3/,/^ready:/p' "$LOG/window.txt" | grep -v '^ready:' | sed 's/^/    /'
else
    row "Window: start and memory" "not built"
fi
printf -- '-%.0s' {1..96}
echo
echo "Full output: $LOG"

# shellcheck shell=bash
# The copy modes of the shutdown and copy step, side by side (sourced by
# bench/split-bench.sh once its database and peers are ready; not in CI).
#
# copy_modes_bench WORK DB PASSWORD MODE...
#   Runs `kovasplit ib=DB sender=ALL mode=complet` from WORK/bin once per
#   copy mode (Database/CopyMode), while an idle attachment stays open (an
#   ERP user) and a probe tries a new attachment every 50 ms. Prints per mode:
#   the central database's offline time as the probe saw it (from a refused
#   attachment to the next accepted one) and as the run's report gives it,
#   the wall time of the shutdown and copy step, of the file copy in it, and
#   of the whole run.

copy_modes_bench() {
    local work=$1 db=$2 password=$3
    shift 3
    local mode
    for mode in "$@"; do
        echo "== copy mode $mode"
        rm -rf "$work/ftp"/*
        sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || true
        # An ERP user's attachment, open through the whole run.
        mkfifo "$work/idle.in"
        ISC_USER=SYSDBA ISC_PASSWORD="$password" isql-fb -q "localhost/3050:$db" <"$work/idle.in" >/dev/null 2>&1 &
        local idle=$!
        exec {idle_fd}>"$work/idle.in"
        # shellcheck disable=SC2016 # RDB$DATABASE is a table's name
        echo 'SELECT COUNT(*) FROM RDB$DATABASE;' >&"$idle_fd"
        local start end
        start=$(date +%s.%N)
        KOVASPLIT_UI=console KOVASPLIT_COPYMODE=$mode "$work/bin/kovasplit" "ib=$db" sender=ALL mode=complet |
            stamp >"$work/$mode.status" &
        local run=$!
        : >"$work/$mode.probe"
        while kill -0 "$run" 2>/dev/null; do
            local t
            t=$(date +%s.%N)
            # shellcheck disable=SC2016 # RDB$DATABASE is a table's name
            if echo 'SELECT 1 FROM RDB$DATABASE;' |
                ISC_USER=SYSDBA ISC_PASSWORD="$password" timeout 10 isql-fb -q -b "localhost/3050:$db" >/dev/null 2>&1; then
                echo "$t ok" >>"$work/$mode.probe"
            else
                echo "$t fail" >>"$work/$mode.probe"
            fi
            sleep 0.05
        done
        wait "$run" || true
        end=$(date +%s.%N)
        exec {idle_fd}>&-
        wait "$idle" 2>/dev/null || true
        rm -f "$work/idle.in"
        grep -q 'Traitement Terminé avec Succès' "$work/$mode.status" || { cat "$work/$mode.status"; return 1; }
        echo "$end - $start" | bc >"$work/$mode.total"
    done
    /usr/bin/python3 - "$work" "$@" <<'PY'
import re, sys
work, modes = sys.argv[1], sys.argv[2:]
rows = []
for mode in modes:
    lines = [l.rstrip("\n").split(" ", 1) for l in open(f"{work}/{mode}.status", encoding="utf-8", errors="replace")]
    t = lambda i: float(lines[i][0])
    def first(test):
        for i, line in enumerate(lines):
            if len(line) > 1 and test(line[1]): return i
        return None
    begin = first(lambda s: s in ("Arrêt de la base...", "Verrouillage de la base..."))
    done = first(lambda s: " et Copie de la base : " in s)
    copy = first(lambda s: s == "Copie de la base...")
    step = t(done) - t(begin)
    file_copy = t(copy + 1) - t(copy)
    total = first(lambda s: s.startswith("Rapport - total : "))
    reported = float(re.search(r"hors ligne ([0-9]+,[0-9]) s", lines[total][1]).group(1).replace(",", "."))
    probe = [l.split() for l in open(f"{work}/{mode}.probe")]
    offline, since = 0.0, None
    for stamp, state in probe:
        if state == "fail" and since is None: since = float(stamp)
        if state == "ok" and since is not None: offline += float(stamp) - since; since = None
    rows.append((mode, offline, reported, step, file_copy, float(open(f"{work}/{mode}.total").read()),
                 sum(1 for _, s in probe if s == "fail"), len(probe)))
print("\n%-12s %16s %18s %14s %11s %11s %16s" % ("copy mode", "offline (probe)", "offline (report)", "step wall",
                                              "file copy", "whole run", "probes refused"))
for mode, offline, reported, step, file_copy, whole, refused, probes in rows:
    print("%-12s %15.2fs %17.1fs %13.2fs %10.2fs %10.1fs %10d of %d" % (mode, offline, reported, step, file_copy,
                                                                        whole, refused, probes))
print("(goal: 0 s offline in backuplock mode)")
PY
}

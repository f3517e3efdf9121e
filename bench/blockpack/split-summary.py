#!/usr/bin/python3
# The table of bench/split-bench.sh, from the files it leaves in WORK/runs
# (per run: status lines with their times, /usr/bin/time -v, wall time, peak,
# archive sizes, the log as UTF-8 and the run's JSON report; bench.conf; the
# load average at the start and the end); run it again on that folder to print
# the table anew:
#   split-summary.py WORK "PACKERS"
# Figures are medians over the repeated runs, with min-max when there are
# several; a figure the files do not give is printed "?" and its goal "?".
import glob, json, os, re, statistics, sys

work, packers = sys.argv[1], sys.argv[2].split()
runs = os.path.join(work, "runs")


def read(name):
    try:
        with open(os.path.join(runs, name), encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return None


def number(text, kind=float):
    try:
        return kind(text)
    except (TypeError, ValueError):
        return None


conf = dict(line.split("=", 1) for line in (read("bench.conf") or "").splitlines() if "=" in line)
stores_count = number(conf.get("STORES"), int)
on_xfs = conf.get("FS") == "xfs"
ftp_rate = conf.get("FTP_RATE") or ""


def repeats(prefix):
    found = sorted(number(re.sub(r".*\.", "", p[: -len(".total")]), int) or 0
                   for p in glob.glob(os.path.join(runs, glob.escape(prefix) + ".*.total")))
    return [r for r in found if r > 0]


def cpu(name):
    """User plus system seconds of a command timed by /usr/bin/time -v (its
    waited-for children included; the database server's work is not)."""
    text = read(name + ".time")
    if text is None:
        return None
    seconds = 0.0
    for line in text.splitlines():
        key, _, value = line.strip().partition(": ")
        if key in ("User time (seconds)", "System time (seconds)"):
            seconds += number(value) or 0.0
    return seconds


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def spread(values, form):
    """The median, and the range when the runs were repeated."""
    values = [v for v in values if v is not None]
    if not values:
        return "?"
    text = form % statistics.median(values)
    if len(values) > 1:
        text += " (" + form % min(values) + "-" + form % max(values) + ")"
    return text


def show(value, form):
    return "?" if value is None else form % value


def goal(value, limit, form, applies=True, where=""):
    """A figure against its goal: "ok", "NOT MET", "?" when a side is not known."""
    if value is None or limit is None:
        return show(value, form) + " ?"
    if not applies:
        return form % value + " (goal " + where + ")"
    return form % value + (" ok" if value <= limit + 1e-9 else " NOT MET")


def ratio(a, b):
    return None if a is None or not b else a / b


def status_lines(name):
    out = []
    for line in (read(name + ".status") or "").splitlines():
        stamp, _, text = line.partition(" ")
        t = number(stamp)
        if t is not None:
            out.append((t, text))
    return out


def when(lines, test, last=False):
    hits = [t for t, text in lines if test(text)]
    return (hits[-1] if last else hits[0]) if hits else None


def between(a, b):
    return None if a is None or b is None else b - a


def per_store(log, pattern):
    """{store: [numbers]} of the log lines that match `pattern` (the store first)."""
    out = {}
    for m in re.finditer(pattern, log):
        out.setdefault(m.group(1), []).append([number(g) for g in m.groups()[1:]])
    return out


def one_run(name):
    lines = status_lines(name)
    log = read(name + ".log") or ""
    try:
        report = json.loads(read(name + ".json") or "null") or {}
    except ValueError:
        report = {}
    run = {"wall": number(read(name + ".total")), "cpu": cpu(name), "peak": number(read(name + ".peak"), int),
           "peer cpu": number(read(name + ".peercpu"))}
    archives = [l.split() for l in (read(name + ".archives") or "").splitlines() if len(l.split()) == 2]
    sizes = {a[1].split("_")[0]: number(a[0], int) for a in archives}
    for store in report.get("stores") or []:
        if store.get("sender") and store.get("size") is not None:
            sizes[store["sender"]] = store["size"]
    run["sizes"] = sizes
    run["largest"] = max((s for s in sizes.values() if s is not None), default=None)
    common_ok = when(lines, lambda s: s.startswith("Compression de la base commune : [OK]"))
    run["shutdown and copy"] = between(when(lines, lambda s: s == "Arrêt de la base..."),
                                       when(lines, lambda s: s.startswith("Restart de la copie : [En Cours]")))
    run["restart and cleaning"] = between(when(lines, lambda s: s.startswith("Restart de la copie : [En Cours]")),
                                          when(lines, lambda s: s.startswith("Splittage Base : ...")))
    run["common compression"] = between(when(lines, lambda s: s.startswith("Compression de la base commune : 0 %")),
                                        common_ok)
    # The process's start and end on the clock of the stamps (older runs
    # kept no span: their first and last status lines stand in).
    span = [number(t) for t in (read(name + ".span") or "").split()]
    started, ended = (span if len(span) == 2 and None not in span
                      else (lines[0][0] if lines else None, lines[-1][0] if lines else None))
    # What comes before the common compression (start-up, preparation,
    # registration, shutdown and copy, cleaning, sweep) has nothing to
    # upload yet.
    run["before common"] = between(started,
                                   when(lines, lambda s: s.startswith("Compression de la base commune : 0 %")))
    last_status = when(lines, lambda s: s.startswith("Suppresion fichier temporaire"), last=True)
    beyond = between(common_ok, last_status)
    # After the last upload: the end of the run (the central database's
    # state, the run report, the process's end).
    run["end after uploads"] = between(last_status, ended)
    run["beyond per store"] = beyond / stores_count if beyond is not None and stores_count else None
    central = ((report.get("run") or {}).get("central") or {})
    # The goal is that of the shutdown copy mode (the default); another mode's figure is not counted.
    copy_mode = (report.get("run") or {}).get("copy_mode")
    run["offline"] = number(central.get("offline_seconds")) if copy_mode in (None, "shutdown") else None
    m = re.search(r"Compression de la base commune : (\d+) blocs de (\d+) octets, (\d+) octets compressés en (\d+), "
                  r"([0-9]+(?:[.,][0-9]+)?) s", log)
    run["block"] = number(m.group(2), int) if m else None
    run["common seconds"] = number(m.group(5).replace(",", ".")) if m else None
    written = {s: v[-1][0] for s, v in per_store(log, r"Magasin (\S+) : (\d+) octets écrits sur disque").items()}
    for store in report.get("stores") or []:
        if store.get("sender") and store.get("bytes_written") is not None:
            written.setdefault(store["sender"], store["bytes_written"])
    run["written"] = median(list(written.values()))
    run["archive for written"] = median([sizes.get(s) for s in written])
    prepared = per_store(log, r"Magasin (\S+) : préparé en (\d+) ms(?: \(copie (\d+) ms, paramétrage (\d+) ms, "
                              r"récupération des ID (\d+) ms, contrôle (\d+) ms\))?")
    for i, key in enumerate(["prepared", "copy", "settings", "recovery", "check"]):
        run[key] = median([v[-1][i] for v in prepared.values()])
    packed = [v[-1][0] for v in per_store(log, r"Magasin (\S+) : compressé en (\d+) ms").values()]
    uploads = [v[-1][0] for v in per_store(log, r"Magasin (\S+) : déposé en (\d+) ms").values()]
    run["packed"], run["uploaded"] = median(packed), median(uploads)
    run["wire"] = sum(uploads) / 1000.0 if uploads else None
    m = re.search(r"Liaison FTP : (\d+) dépôt\(s\) en (\d+) ms, inoccupée (\d+) ms", log)
    run["idle"] = number(m.group(3), int) if m else None
    run["ftp bound"] = (run["common seconds"] + run["wire"] + median(packed) / 1000.0
                        if None not in (run["common seconds"], run["wire"], median(packed)) else None)
    # Each run against its own bound (its common compression, wire time and
    # packing), not medians of different runs against each other.
    run["ftp ratio"] = ratio(run["wall"], run["ftp bound"])
    run["ftp ratio from common"] = ratio(None if None in (run["wall"], run["before common"])
                                         else run["wall"] - run["before common"], run["ftp bound"])
    run["blocks"] = read(name + ".blocks") or ""
    return run


reference = [{"wall": number(read("7z.%d.total" % r)), "cpu": cpu("7z.%d" % r),
              "peak": number(read("7z.%d.peak" % r), int), "size": number(read("7z.%d.size" % r), int)}
             for r in repeats("7z")]
ref = {k: median([r[k] for r in reference]) for k in ("wall", "cpu", "peak", "size")}
load = lambda name: " ".join((read(name) or "?").split()[:3])
print("\nload average (1, 5, 15 min) at the start: %s; at the end: %s" % (load("loadavg.start"), load("loadavg.end")))
print("bench: %s MiB, %s stores, %s, FTP %s%s, %d run(s)"
      % (conf.get("SIZE_MIB", "?"), conf.get("STORES", "?"), "XFS" if on_xfs else "file system of the bench folder",
         "at %s bytes/s per upload" % ftp_rate if ftp_rate else "not throttled",
         ", its folder on a tmpfs" if conf.get("FTP_TMPFS") == "1" else "", len(reference)))
print("reference: 7z a -t7z -mx=3 -p: %s s (CPU %s s), %s bytes, peak %s MiB"
      % (spread([r["wall"] for r in reference], "%.1f"), spread([r["cpu"] for r in reference], "%.1f"),
         spread([r["size"] for r in reference], "%d"), spread([r["peak"] for r in reference], "%d")))

results = {p: [one_run("%s.%d" % (p, r)) for r in repeats(p)] for p in packers}


def figure(packer, key):
    return median([run[key] for run in results[packer]])


print("%-58s" % "" + "".join("%36s" % ("packer " + p) for p in packers))


def row(label, cell):
    print("%-58s" % label + "".join("%36s" % cell(p) for p in packers))


many = stores_count is not None and stores_count > 8
whole_goal = 2.0 if many else 1.5
row("whole run (s)", lambda p: spread([r["wall"] for r in results[p]], "%.1f"))
row("  / one 7z packing (goal <= %.1f)" % whole_goal,
    lambda p: goal(ratio(figure(p, "wall"), ref["wall"]), whole_goal, "%.2f"))
row("CPU of kovasplit (user+sys, s)", lambda p: spread([r["cpu"] for r in results[p]], "%.1f"))
row("  / 7z's CPU (goal <= 1.15)", lambda p: goal(ratio(figure(p, "cpu"), ref["cpu"]), 1.15, "%.2f"))
row("CPU of the bench's FTP server meanwhile (s, same cores)", lambda p: spread([r["peer cpu"] for r in results[p]],
                                                                                "%.1f"))
for key in ("shutdown and copy", "restart and cleaning", "common compression"):
    row("  " + key + " (s)", lambda p, key=key: spread([r[key] for r in results[p]], "%.1f"))
row("per store beyond the common compression (s)", lambda p: spread([r["beyond per store"] for r in results[p]],
                                                                    "%.2f"))
row("  / one 7z packing (goal <= 0.02)",
    lambda p: goal(ratio(figure(p, "beyond per store"), ref["wall"]), 0.02, "%.3f"))
row("central offline, shutdown mode (s, goal <= 0.2 on XFS)",
    lambda p: goal(figure(p, "offline"), 0.2, "%.1f", on_xfs, "on XFS"))
row("bytes written per store (median)", lambda p: spread([r["written"] for r in results[p]], "%d"))
row("  its archive + 2 blocks (goal on XFS)",
    lambda p: show(None if None in (figure(p, "archive for written"), figure(p, "block"))
                   else figure(p, "archive for written") + 2 * figure(p, "block"), "%d"))
row("  written <= archive + 2 blocks",
    lambda p: goal(figure(p, "written"),
                   None if None in (figure(p, "archive for written"), figure(p, "block"))
                   else figure(p, "archive for written") + 2 * figure(p, "block"), "%d", on_xfs, "on XFS"))
if ftp_rate:
    row("common compression + wire + one packing (s)", lambda p: spread([r["ftp bound"] for r in results[p]], "%.1f"))
    for key, label in (("ftp ratio", "  whole run within it (goal <= 1.000)"),
                       ("ftp ratio from common", "  the run from its common compression on, within it")):
        row(label, lambda p, key=key: spread([r[key] for r in results[p]], "%.4f"))
        row("    median", lambda p, key=key: goal(figure(p, key), 1.0, "%.4f"))
    row("  uploads' wire time, all stores (s)", lambda p: spread([r["wire"] for r in results[p]], "%.1f"))
    row("  uplink idle after the common compression (ms)", lambda p: spread([r["idle"] for r in results[p]], "%d"))
    row("  end of the run after the last upload (ms)",
        lambda p: spread([None if r["end after uploads"] is None else 1000 * r["end after uploads"]
                          for r in results[p]], "%d"))
for key, label in (("prepared", "prepared"), ("copy", "  copy"), ("settings", "  settings"),
                   ("recovery", "  identifier recovery"), ("check", "  check"), ("packed", "packed"),
                   ("uploaded", "uploaded")):
    row("per store: %s (ms, median)" % label, lambda p, key=key: spread([r[key] for r in results[p]], "%d"))
row("archive size (largest / 7z, goal <= 1.05)",
    lambda p: goal(ratio(figure(p, "largest"), ref["size"]), 1.05, "%.4f"))
row("peak memory (MiB)", lambda p: spread([r["peak"] for r in results[p]], "%d"))
row("  - 7z's peak (goal <= +32 MiB)",
    lambda p: goal(None if None in (figure(p, "peak"), ref["peak"]) else figure(p, "peak") - ref["peak"], 32, "%+d"))
for packer in packers:
    blocks = results[packer][-1]["blocks"] if results[packer] else ""
    if blocks:
        print("\nblocks compressed anew per store (packer %s, last run):" % packer)
        for line in blocks.splitlines():
            print("  " + line)

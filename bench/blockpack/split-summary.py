#!/usr/bin/python3
# The table of bench/split-bench.sh, from the files it leaves in its folder
# (status lines with their times, peaks, archive sizes, recompressed blocks);
# run it again on that folder to print the table anew:
#   split-summary.py WORK "PACKERS"
import os, statistics, sys
work, packers = sys.argv[1], sys.argv[2].split()
read = lambda name: open(os.path.join(work, name), encoding="utf-8", errors="replace").read().strip()
ref_time, ref_peak, ref_size = float(read("7z.total")), int(read("7z.peak")), int(read("7z.size"))

def cpu(name):
    """User plus system seconds of a command timed by /usr/bin/time -v (its
    waited-for children included; the database server's work is not)."""
    seconds = 0.0
    for line in read(name + ".time").splitlines():
        key, _, value = line.strip().partition(": ")
        if key in ("User time (seconds)", "System time (seconds)"): seconds += float(value)
    return seconds
ref_cpu = cpu("7z")

def stages(packer):
    lines = [l.rstrip("\n").split(" ", 1) for l in open(os.path.join(work, packer + ".status"), encoding="utf-8",
                                                         errors="replace")]
    t = lambda i: float(lines[i][0])
    def first(text, after=0):
        for i in range(after, len(lines)):
            if text in lines[i][1]: return i
        return None
    out = {}
    a, c = first("Arrêt de la base..."), first("Copie de la base...")
    r, n = first("Restart de la copie : [En Cours]"), first("Nettoyage de la Copie : [En Cours]")
    s = first("Splittage Base : ...")
    out["shutdown and copy"] = t(r) - t(a)
    out["restart and cleaning"] = t(s) - t(r)
    common = first("Compression de la base commune : 0 %")
    first_store = first("Splittage Base : [Copie en Cours]")
    out["common compression"] = t(first_store) - t(common) if common is not None else 0.0
    stores = []
    i = first_store
    while i is not None:
        p = first("[Parametrage Base", i)
        z = first("[En Cours]", first("Compression fichier", i))
        nxt = first("Splittage Base : [Copie en Cours]", i + 1)
        end = first("Suppresion fichier temporaire", i) if nxt is None else nxt
        stores.append({"copy": t(p) - t(i), "recovery": t(z) - t(p), "beyond": t(end) - t(z)})
        i = nxt
    return out, stores

print("\nreference: 7z a -t7z -mx=3 -p: %.1f s (CPU %.1f s), %d bytes, peak %d MiB"
      % (ref_time, ref_cpu, ref_size, ref_peak))
results = {}
for packer in packers:
    fixed, stores = stages(packer)
    sizes = [int(l.split()[0]) for l in read(packer + ".archives").splitlines()]
    results[packer] = (float(read(packer + ".total")), int(read(packer + ".peak")), fixed, stores, sizes)

header = "%-44s" % "" + "".join("%26s" % ("packer " + p) for p in packers)
print(header)
def row(label, values):
    print("%-44s" % label + "".join("%26s" % v for v in values))
row("whole run (s)", ["%.1f" % r[0] for r in results.values()])
row("  / one 7z packing (goal <= 2.5)", ["%.2f" % (r[0] / ref_time) for r in results.values()])
row("CPU of kovasplit (user+sys, s)", ["%.1f" % cpu(p) for p in packers])
row("  / 7z's CPU", ["%.2f" % (cpu(p) / ref_cpu) for p in packers])
for k in ["shutdown and copy", "restart and cleaning", "common compression"]:
    row("  " + k + " (s)", ["%.1f" % r[2][k] for r in results.values()])
row("stores", ["%d" % len(r[3]) for r in results.values()])
median = statistics.median
row("per store: copy (s, median)", ["%.1f" % median([s["copy"] for s in r[3]]) for r in results.values()])
row("per store: id recovery (s, median)", ["%.1f" % median([s["recovery"] for s in r[3]]) for r in results.values()])
row("per store: beyond copy+recovery (s, median)",
    ["%.1f" % median([s["beyond"] for s in r[3]]) for r in results.values()])
row("per store: beyond copy+recovery (s, max)", ["%.1f" % max(s["beyond"] for s in r[3]) for r in results.values()])
row("  / one 7z packing (goal <= 0.10)", ["%.3f" % (max(s["beyond"] for s in r[3]) / ref_time)
                                          for r in results.values()])
row("archive size (largest / 7z, goal <= 1.05)", ["%.4f" % (max(r[4]) / ref_size) for r in results.values()])
row("peak memory (MiB)", ["%d" % r[1] for r in results.values()])
row("  - 7z's peak (goal <= 32 MiB)", ["%+d" % (r[1] - ref_peak) for r in results.values()])
for packer in packers:
    blocks = read(packer + ".blocks")
    if blocks:
        print("\nblocks compressed anew per store (packer %s):" % packer)
        for line in blocks.splitlines(): print("  " + line)

# shellcheck shell=bash
# The benchmarks' figures, kept per round with the load average they were measured under, and
# their summary over the rounds:
#
#   . bench/lib/figures.sh
#   figures_start DIR              # the figures go to a file in DIR
#   round=1
#   figure NAME UNIT VALUE         # one figure of round $round, the load average read now
#   summarise [RATIO...]           # every figure's minimum, median and maximum over the rounds,
#                                  # with the lowest and highest load average among them
#
# A RATIO is "LABEL|NAME|UNIT|NAME|UNIT": the first figure divided by the second, per round,
# summarised the same way (with the higher load average of each pair).

figures_start() { figures=$(mktemp -p "$1"); }

figure() {
  printf '%s\t%s\t%s\t%s\t%s\n' "$round" "$1" "$2" "$3" "$(cut -d' ' -f1 /proc/loadavg)" \
    >>"$figures"
}

summarise() {
  python3 - "$figures" "$@" <<'PY'
import statistics, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
value, load, order = {}, {}, []
for r, name, unit, v, l in rows:
    value[(int(r), name, unit)] = float(v)
    load[(int(r), name, unit)] = float(l)
    if (name, unit) not in order:
        order.append((name, unit))
rounds = sorted({int(r[0]) for r in rows})

def line(label, values, loads):
    if values:
        fmt = "%-56s min %8.3f  median %8.3f  max %8.3f   load %.1f-%.1f"
        print(fmt % (label, min(values), statistics.median(values), max(values), min(loads),
                     max(loads)))

print("\nover %d round(s):" % len(rounds))
for name, unit in order:
    keys = [(r, name, unit) for r in rounds if (r, name, unit) in value]
    line("%s, %s" % (name, unit), [value[k] for k in keys], [load[k] for k in keys])
if len(sys.argv) > 2:
    print("\nratios:")
for ratio in sys.argv[2:]:
    label, n1, u1, n2, u2 = ratio.split("|")
    pairs = [((r, n1, u1), (r, n2, u2)) for r in rounds
             if (r, n1, u1) in value and (r, n2, u2) in value and value[(r, n2, u2)] > 0]
    line(label, [value[a] / value[b] for a, b in pairs],
         [max(load[a], load[b]) for a, b in pairs])
PY
}

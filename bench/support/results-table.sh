#!/usr/bin/env bash
# Writes the table of one `./dev bench` run (bench/RESULTS.md) from the programs' outputs in
# build-bench/logs/: the commit, the time, the machine's cores and load, every goal held and
# missed, and each program's cases and the lines it printed after them. `./dev bench` calls it once
# every program has run; by hand:
#   bench/support/results-table.sh LOGS OUT STARTED ENDED LOAD_START LOAD_END PROGRAMS...
# (STARTED and ENDED as seconds since 1970, the loads as /proc/loadavg's first three fields).
set -euo pipefail

logs=$1 out=$2 started=$3 ended=$4 load_start=$5 load_end=$6
shift 6
programs=("$@")

commit=$(git rev-parse --short HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then commit="$commit with uncommitted changes"; fi
cores=$(nproc)
all_cores=$(nproc --all)
pinned=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //')
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
utc() { date -u -d "@$1" '+%Y-%m-%d %H:%M UTC'; }

goals() { cat "${programs[@]/#/$logs/}" 2>/dev/null | grep -c "^goal $1: " || true; }

{
  echo "# Benchmark results"
  echo
  echo "Written by \`./dev bench\` (bench/support/results-table.sh) from one run; not edited by hand."
  echo "What each program measures, against what, and why its goals stand where they do:"
  echo "[README.md](README.md)."
  echo
  echo "| run | |"
  echo "|---|---|"
  echo "| commit | $commit |"
  echo "| time | $(utc "$started") to $(utc "$ended"), $(((ended - started) / 60)) min |"
  echo "| cores | $cores of the machine's $all_cores (${pinned:-all}; $cpu) |"
  echo "| load average (1, 5, 15 min) | $load_start at the start, $load_end at the end |"
  echo
  echo "$(goals held) goals held, $(goals missed) missed."
  echo
  echo "## Goals"
  echo
  echo "| | program | goal |"
  echo "|---|---|---|"
  for kind in missed held; do
    for log in "${programs[@]}"; do
      [ -f "$logs/$log" ] || continue
      grep "^goal $kind: " "$logs/$log" | sed "s/^goal $kind: /| $kind | \`${log%.log}\` | /; s/\$/ |/" || true
    done
  done
  for log in "${programs[@]}"; do
    echo
    echo "## ${log%.log}"
    echo
    if [ ! -f "$logs/$log" ]; then
      echo "No output: the program did not run."
      continue
    fi
    # The cases as Google Benchmark's console prints them, then what the program printed after
    # them but its goals (listed above) and the libraries' log lines.
    awk '
      BEGIN { cases = 0 }
      /^BM_/ && $3 ~ /^(ns|us|ms|s)$/ && $5 ~ /^(ns|us|ms|s)$/ && $6 ~ /^[0-9]+$/ {
        if (!cases) { print "| case | wall | CPU | iterations | counters |"; print "|---|---:|---:|---:|---|" }
        cases = 1
        counters = ""
        for (i = 7; i <= NF; ++i) counters = counters (i > 7 ? " " : "") $i
        printf "| %s | %s %s | %s %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, counters
        after = ""
        next
      }
      cases && !/^goal (held|missed): / && !/^(error|warn|warning|info|debug|trace|log|dump)\// && NF {
        after = after "    " $0 "\n"
      }
      END {
        if (!cases) print "No case ran."
        if (after != "") printf "\n%s", after
      }
    ' "$logs/$log"
  done
} >"$out"

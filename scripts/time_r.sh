#!/usr/bin/env bash
# Times the R package against the command line, in CPU time (user + system):
#   - batch() over 10,000 sites against `kelvor batch` over the same CSV,
#     both on one thread (goal: R's cost per site <= 1.2 x the command line's);
#     the R figure is batch() alone in a running session, the command line's
#     the whole process (start, loading the database, writing the CSV);
#   - estimate() per call, in a loop of 300 calls over distinct sites, against
#     the command line's batch cost per site.
# Both are built with -O2 (the plain CMake build, R's own flags) and the
# batch outputs are compared cell for cell first. Each figure is the median
# of several alternating runs, with the smallest and largest.
#   bash scripts/time_r.sh [--strict] [runs]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=3
for arg in "$@"; do case $arg in --strict) ;; *) runs=$arg ;; esac; done
. "$root/scripts/timing_common.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j 4 --target kelvor cpu_time >/dev/null
bin="$root/build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
MAKEFLAGS="${MAKEFLAGS:--j4}" bash "$root/scripts/build_r.sh" --lib "$work/lib" --stage "$work/stage" >/dev/null 2>&1

# 10,000 sites inside the stations' extent, seeded.
Rscript -e '
  set.seed(20270102); n <- 10000
  s <- data.frame(id = sprintf("S%05d", seq_len(n)), lat = round(runif(n, 41.2, 44.8), 4),
                  lon = round(-runif(n, 97.5, 104.5), 4), area = signif(exp(runif(n, log(3), log(3000))), 4),
                  shape = round(runif(n, 1.5, 4.5), 2), slope = round(exp(runif(n, log(3), log(80))), 1))
  write.csv(s, commandArgs(TRUE)[1], row.names = FALSE, quote = FALSE)' "$work/sites.csv"

cat > "$work/time.R" <<'EOF'
args <- commandArgs(TRUE)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(kelvor))
db <- load_database(args[2])
sites <- read.csv(args[3], colClasses = c(id = "character"))
what <- args[4]
cpu <- function(t) unname(t["user.self"] + t["sys.self"] + t["user.child"] + t["sys.child"])
if (what == "batch") {
  t <- system.time(out <- suppressWarnings(batch(db, sites, threads = 1)))
  cli <- read.csv(args[5], colClasses = "character", check.names = FALSE)
  cells <- function(v) if (is.logical(v)) ifelse(v, "1", "0") else if (is.integer(v)) as.character(v)
                       else if (is.numeric(v)) ifelse(is.na(v), "", sprintf("%.9g", v)) else v
  same <- all(vapply(names(cli), function(n) identical(cells(out[[n]]), cli[[n]]), TRUE))
  if (!same || nrow(out) != nrow(cli)) stop("batch() and kelvor batch differ")
  cat(sprintf("%.3f\n", cpu(t) * 1000))
} else {
  k <- seq_len(300)
  t <- system.time(for (i in k) suppressWarnings(estimate(db, sites$lat[i], sites$lon[i], sites$area[i],
                                                          shape = sites$shape[i], slope = sites$slope[i])))
  cat(sprintf("%.3f\n", cpu(t) * 1000 / length(k)))
}
EOF

n=$(($(wc -l < "$work/sites.csv") - 1))
cli_ms=() r_ms=() est_ms=()
for _ in $(seq "$runs"); do
  cli_ms+=("$(cpu_ms /dev/null "$bin/kelvor" batch "$work/sites.csv" --data "$root/data" --no-cache --threads 1 -o "$work/cli.csv")")
  r_ms+=("$(Rscript "$work/time.R" "$work/lib" "$root/data" "$work/sites.csv" batch "$work/cli.csv")")
  est_ms+=("$(Rscript "$work/time.R" "$work/lib" "$root/data" "$work/sites.csv" estimate)")
done
read -r cm cl ch <<<"$(stats "${cli_ms[@]}")"
read -r rm rl rh <<<"$(stats "${r_ms[@]}")"
read -r em el eh <<<"$(stats "${est_ms[@]}")"
ratios=()
for i in $(seq 0 $((runs - 1))); do ratios+=("$(awk -v a="${r_ms[$i]}" -v b="${cli_ms[$i]}" 'BEGIN {printf "%.4f", a / b}')"); done
read -r qm ql qh <<<"$(stats "${ratios[@]}")"
per_site=$(awk -v c="$cm" -v n="$n" 'BEGIN {printf "%.4f", c / n}')
printf 'sites: %d, one thread, %d runs (median, min-max)\n' "$n" "$runs"
printf 'kelvor batch:     %9.1f ms CPU  (%.1f-%.1f), %.4f ms per site\n' "$cm" "$cl" "$ch" "$per_site"
printf 'R batch():        %9.1f ms CPU  (%.1f-%.1f), %.4f ms per site\n' "$rm" "$rl" "$rh" \
  "$(awk -v c="$rm" -v n="$n" 'BEGIN {printf "%.4f", c / n}')"
printf 'ratio R / C++:    %9.3f       (%.3f-%.3f)  goal <= 1.2' "$qm" "$ql" "$qh"
if awk -v q="$qm" 'BEGIN {exit !(q <= 1.2)}'; then echo; else echo "  below goal"; missed=1; fi
printf 'R estimate():     %9.3f ms CPU per call (%.3f-%.3f), %.2f x the batch cost per site\n' "$em" "$el" "$eh" \
  "$(awk -v e="$em" -v p="$per_site" 'BEGIN {printf "%.2f", e / p}')"
if [ "$strict" = 1 ] && [ "$missed" = 1 ]; then exit 1; fi

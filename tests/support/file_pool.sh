# Runs node test files on several workers at once, one `node --test` per file, and sums
# them up the way one node run would: each file's TAP log whole once it ended, a table of
# the files' wall times, and the closing `# tests N` / `# pass N` / `# fail N` lines.
# Sourced by tests/desktop/run and tests/web/run (bash).
#
#   pool_init <suite name> <files...>       a queue of the files; sets POOL
#   pool_worker <worker name>               takes files until the queue is empty (run it in
#                                           whatever environment the worker needs)
#   pool_worker_failed <worker name> <why>  a worker that could not start
#   pool_summary                            prints the totals; fails when a file failed, a
#                                           worker failed, or no test ran
#
# PLUMWEFT_NODE_FILE_TIMEOUT_MS: node's time-out of one whole file (node --test holds each file
# to --test-timeout as one test; a test's own waits have deadlines of their own, so this ends
# only a file that hangs where nothing waits with one). A file whose own waits are longer says
# so on a line of its own, "// file time-out: <seconds of a quiet machine>", scaled the same
# way. PLUMWEFT_TIMES_FILE, when set,
# gets one line per file: "<suite>\t<file>\t<seconds>\t<ok|FAILED>", for scripts/test.

pool_workers() {
  # Workers: one per core, at least 2, and no more than the memory holds at <per worker MiB>.
  local per_worker_mib=$1 cores memory_mib by_memory workers
  cores=$(nproc)
  memory_mib=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
  by_memory=$((memory_mib / per_worker_mib))
  workers=$cores
  ((workers > by_memory)) && workers=$by_memory
  ((workers < 2)) && workers=2
  echo "$workers"
}

pool_init() {
  POOL_SUITE=$1
  shift
  POOL=$(mktemp -d /tmp/pw-pool-XXXXXX)
  mkdir -p "$POOL/logs"
  # Longest first (as the last run of this machine measured them, else as the suite's
  # file_times.tsv beside its files has them: "<file>\t<seconds>" of a loaded 2-core run, for a
  # fresh clone), so that a long file does not start last and leave the other workers idle.
  local history=${PLUMWEFT_POOL_HISTORY:-/tmp/pw-pool-times-$POOL_SUITE-$(id -u)}
  # A file named twice runs once, whether it was named as ./x.test.mjs or x.test.mjs.
  printf '%s\n' "${@#./}" | awk '!seen[$0]++' |
    awk -F'\t' -v seed="file_times.tsv" -v history="$history" '
      BEGIN {
        while ((getline line < seed) > 0) { split(line, f, "\t"); t[f[1]] = f[2] }
        while ((getline line < history) > 0) { split(line, f, "\t"); sub(/^\.\//, "", f[1]); t[f[1]] = f[2] }
      }
      { print (t[$0] + 0) "\t" $0 }' |
    sort -t$'\t' -k1,1nr | cut -f2 >"$POOL/queue"
  : >"$POOL/results"
  : >"$POOL/workers-failed"
  POOL_HISTORY=${PLUMWEFT_POOL_HISTORY:-/tmp/pw-pool-times-$POOL_SUITE-$(id -u)}
  export POOL POOL_SUITE POOL_HISTORY
}

# The next file of the queue, or a failure when none is left.
pool_take() {
  local next
  exec {lock}>"$POOL/queue.lock"
  flock "$lock"
  next=$(head -n 1 "$POOL/queue")
  if [ -n "$next" ]; then tail -n +2 "$POOL/queue" >"$POOL/queue.rest" && mv "$POOL/queue.rest" "$POOL/queue"; fi
  flock -u "$lock"
  exec {lock}>&-
  [ -n "$next" ] && echo "$next"
}

pool_count() {
  # The number on the log's closing "# <what> N" line, 0 when there is none.
  awk -v what="$1" '$1 == "#" && $2 == what { n = $3 } END { print n + 0 }' "$2"
}

pool_file_timeout_ms() {
  local own
  own=$(sed -n 's|^// file time-out: \([0-9][0-9]*\)$|\1|p' "$1" | head -n 1)
  if [ -n "$own" ]; then pool_scaled_ms $((own * 1000)); else echo "${PLUMWEFT_NODE_FILE_TIMEOUT_MS:?}"; fi
}

pool_worker() {
  local worker=$1 file log started ended seconds status tests pass fail
  while file=$(pool_take); do
    log="$POOL/logs/$(basename "$file").log"
    started=$(date +%s.%N)
    status=0
    node --test --test-reporter=tap --test-timeout="$(pool_file_timeout_ms "$file")" "$file" >"$log" 2>&1 || status=$?
    ended=$(date +%s.%N)
    seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }')
    tests=$(pool_count tests "$log")
    pass=$(pool_count pass "$log")
    fail=$(pool_count fail "$log")
    # A file that ended badly without saying so (a crash of node, a top-level error) fails.
    if ((status != 0 && fail == 0)); then fail=1; fi
    exec {lock}>"$POOL/print.lock"
    flock "$lock"
    echo "# file $file (worker $worker, ${seconds} s, exit $status)"
    cat "$log"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$seconds" "$status" "$tests" "$pass" "$fail" >>"$POOL/results"
    flock -u "$lock"
    exec {lock}>&-
  done
}

pool_worker_failed() {
  echo "worker $1 did not start: $2" | tee -a "$POOL/workers-failed"
}

pool_summary() {
  local tests pass fail files failed_files
  echo
  echo "# wall time per file ($POOL_SUITE), slowest first"
  sort -t$'\t' -k2,2nr "$POOL/results" | awk -F'\t' '{ printf "#   %7.1f s  %s%s\n", $2, $1, ($3 != 0 || $6 != 0) ? "  FAILED" : "" }'
  if [ -n "${PLUMWEFT_TIMES_FILE:-}" ]; then
    awk -F'\t' -v suite="$POOL_SUITE" '{ printf "%s\t%s\t%s\t%s\n", suite, $1, $2, ($3 != 0 || $6 != 0) ? "FAILED" : "ok" }' "$POOL/results" >>"$PLUMWEFT_TIMES_FILE"
  fi
  # The next run's order.
  { cut -f1,2 "$POOL/results"; cat "$POOL_HISTORY" 2>/dev/null || true; } |
    awk -F'\t' -v OFS='\t' '{ sub(/^\.\//, "", $1) } !seen[$1]++' >"$POOL/history" &&
    mv "$POOL/history" "$POOL_HISTORY" 2>/dev/null || true
  tests=$(awk -F'\t' '{ n += $4 } END { print n + 0 }' "$POOL/results")
  pass=$(awk -F'\t' '{ n += $5 } END { print n + 0 }' "$POOL/results")
  fail=$(awk -F'\t' '{ n += $6 } END { print n + 0 }' "$POOL/results")
  files=$(wc -l <"$POOL/results")
  failed_files=$(awk -F'\t' '$3 != 0 || $6 != 0 { print $1 }' "$POOL/results")
  local left
  left=$(wc -l <"$POOL/queue")
  echo "# files $files"
  echo "# tests $tests"
  echo "# pass $pass"
  echo "# fail $fail"
  local ok=0
  if [ -s "$POOL/workers-failed" ]; then cat "$POOL/workers-failed"; ok=1; fi
  if ((left > 0)); then echo "$left files never ran"; ok=1; fi
  if [ -n "$failed_files" ]; then echo "failed files:" $failed_files; ok=1; fi
  # A run that executed nothing has not passed.
  if ((tests == 0)); then echo "no test ran"; ok=1; fi
  rm -rf "$POOL"
  return "$ok"
}

# The one factor of every deadline (tests/support/deadline.mjs), fixed for the whole run and
# printed once; a caller that set it already (scripts/test) printed it.
pool_time_scale() {
  if [ -z "${PLUMWEFT_TEST_TIME_SCALE:-}" ]; then
    PLUMWEFT_TEST_TIME_SCALE=$(node "$(dirname "${BASH_SOURCE[0]}")/deadline.mjs") || return 1
    echo "time scale of the deadlines: $PLUMWEFT_TEST_TIME_SCALE (nproc $(nproc), load $(cut -d' ' -f1 /proc/loadavg); PLUMWEFT_TEST_TIME_SCALE sets it)"
  fi
  export PLUMWEFT_TEST_TIME_SCALE
}

# A quiet machine's milliseconds times the factor.
pool_scaled_ms() {
  awk -v ms="$1" -v f="$PLUMWEFT_TEST_TIME_SCALE" 'BEGIN { printf "%d", ms * f }'
}

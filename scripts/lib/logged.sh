# Sourced by the build scripts.
#
#     logged NAME LOG COMMAND [ARGS...]
#
# Runs COMMAND with its output in LOG and says how far it is while it runs: on
# a terminal one line that updates, elsewhere (CI, a pipe) a line every 15 s,
# with the build's last "[ NN%]" and the time so far. Returns COMMAND's status.
logged() {
  local name=$1 log=$2
  shift 2
  local started=$SECONDS said=$SECONDS tty=0 job status step
  [[ -t 1 ]] && tty=1
  "$@" >"$log" 2>&1 &
  job=$!
  while kill -0 "$job" 2>/dev/null; do
    sleep 1
    step=$(grep -o '^\[ *[0-9]*%\]' "$log" 2>/dev/null | tail -n 1 | tr -d '[ ]')
    step=${step:-configuring}
    if ((tty)); then
      printf '\r%s: %s, %d s ' "$name" "$step" $((SECONDS - started))
    elif ((SECONDS - said >= 15)); then
      said=$SECONDS
      echo "$name: $step, $((SECONDS - started)) s"
    fi
  done
  if wait "$job"; then status=0; else status=$?; fi
  ((tty)) && printf '\r\033[K'
  return "$status"
}

#     no_warnings NAME LOG
#
# Fails, listing them, when the build log holds compiler warnings: the tree
# builds without any, on each supported release's compilers.
no_warnings() {
  local name=$1 log=$2 count
  count=$(grep -cE ': warning:' "$log" || true)
  ((count == 0)) && return 0
  grep -E ': warning:' "$log" | sort -u | head -n 40 >&2
  echo "$name: FAILED: $count compiler warnings (full log: $log)" >&2
  return 1
}

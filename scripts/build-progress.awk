#!/usr/bin/awk -f
# Reads the verbose output of the package build and prints how far the
# compile is, a line per tenth of the steps, from ninja's "[done/total]"
# lines. Everything else is left to the log the caller keeps.
/^\[[0-9]+\/[0-9]+\]/ {
  split(substr($0, 2, index($0, "]") - 2), step, "/")
  done = step[1] + 0
  total = step[2] + 0
  if (total <= 0) next
  percent = int(100 * done / total)
  if (percent >= due || done == total) {
    printf "building: %3d%% (%d/%d)\n", percent, done, total
    fflush()
    due = percent - percent % 10 + 10
  }
}

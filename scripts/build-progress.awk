#!/usr/bin/awk -f
# Reads the verbose output of the package build and prints how far the
# compile is, a line per tenth of the steps, from ninja's "[done/total]"
# lines. Everything else is left to the log the caller keeps.
# pip indents what the build prints.
/^[ \t]*\[[0-9]+\/[0-9]+\]/ {
  open = index($0, "[")
  split(substr($0, open + 1, index($0, "]") - open - 1), step, "/")
  done = step[1] + 0
  total = step[2] + 0
  if (done <= 0 || total <= 0) next
  # CMake's own steps come first, counted apart from the compile's.
  if (total != last_total) {
    last_total = total
    due = 0
  }
  percent = int(100 * done / total)
  if (percent >= due || done == total) {
    printf "building: %3d%% (%d/%d)\n", percent, done, total
    fflush()
    due = percent - percent % 10 + 10
  }
}

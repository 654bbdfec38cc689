#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Checks the figure that `entropy-table -f gnuplot` writes: gnuplot draws it
# into a table of the points it plots, and each series must be the column
# of `entropy-table -f csv` that its label names, for the states it names,
# inside the y-range, weighted by the state's events.  Then a counts file
# with a hostile name must come out as text in the title, and nothing else.
# Usage: sh tests/check-figure.sh PATH_TO_ENTROPY_TABLE
set -eu
program=$1
if ! command -v gnuplot >/dev/null 2>&1; then
  echo "check-figure.sh: gnuplot is missing; it draws the figure (Debian: apt-get install gnuplot-nox)" >&2
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
trap 'exit 1' HUP INT TERM

fail() {
  echo "check-figure.sh: $*" >&2
  exit 1
}

# check [OPTION ...] [COUNTS_FILE ...]: the figure of these counts against
# their CSV.
check() {
  "$program" -f csv "$@" >"$dir/csv"
  "$program" -f gnuplot "$@" >"$dir/figure.gp"
  (cd "$dir" && gnuplot -e "set table 'table'" figure.gp) >/dev/null 2>"$dir/errors" ||
    fail "gnuplot failed on the figure of $*: $(cat "$dir/errors")"
  [ ! -s "$dir/errors" ] || fail "gnuplot warns on the figure of $*: $(cat "$dir/errors")"
  awk -v what="$*" '
    function die(why) { print "check-figure.sh: figure of " what ": " why > "/dev/stderr"; failed = 1; exit 1 }
    function near(got, want) { d = got - want; m = want < 0 ? -want : want; return d <= 1e-6 + 1e-5 * m && -d <= 1e-6 + 1e-5 * m }
    function expect(got, want, name) { if (!near(got, want)) die(series " at state " x ": " got ", but " name " is " want) }
    NR == FNR {
      split($0, f, ",")
      if (FNR == 1) { for (i in f) column[f[i]] = i; next }
      k = f[column["state"]]
      for (name in column) csv[name, k] = f[column[name]]
      if (k < 64) events += f[column["total"]]
      next
    }
    /^# Curve title: / {
      series = substr($0, 17, length($0) - 17)
      kind = series ~ /^model: 0.5 α\^k/ ? "model" : series ~ /^coder, states 0 to 62: 2\^\{-LPS cost\}/ ? "coder" \
        : series ~ /^coder, state 63 / ? "coder63" : series ~ /^observed 0 \(only MPS seen\)/ ? "floor" \
        : series ~ /^observed: / ? "observed" : series ~ /^loss: bits per event/ ? "loss" : series ~ /^size, shade: / ? "key" : ""
      next
    }
    /^#/ || NF == 0 { next }
    {
      x = $1 + 0; y = $2 + 0; shade = $(NF - 1)
      if ($NF == "u") next
      if ($NF != "i") die(series " at state " x " is outside the axes")
      if (x != int(x) || x < 0 || x > 63) die(series " draws state " x)
      seen[kind, x]++
      if (kind == "model") expect(y, csv["p_lps_model", x], "p_lps_model")
      else if (kind ~ /^coder/) expect(y, exp(-csv["bits_lps_engine", x] * log(2)), "2^-bits_lps_engine")
      else if (kind == "observed") expect(y, csv["p_lps", x], "p_lps")
      else if (kind == "floor") { expect(csv["p_lps", x], 0, "p_lps"); floor[x] = y }
      else if (kind == "loss") expect(y, csv["loss", x], "loss")
      else die("points in a series the check does not know: " series)
      if (kind ~ /observed|floor|loss/) expect(shade, 100 * csv["total", x] / events, "its share of the events in %")
      if (kind ~ /model|coder|observed/ && (lowest == "" || y < lowest)) lowest = y
    }
    END {
      if (failed) exit 1
      for (x = 0; x < 64; x++) {
        series = "state " x
        if (seen["model", x] != 1) die("the model line misses " series)
        if (seen["coder", x] != (x < 63)) die("the line of the adapting states 0 to 62 has " series " " seen["coder", x] + 0 " times")
        if (seen["coder63", x] != (x == 63)) die("the mark of state 63 has " series " " seen["coder63", x] + 0 " times")
        if (seen["observed", x] + seen["floor", x] != (csv["total", x] > 0))
          die(series " has " csv["total", x] " events and " seen["observed", x] + seen["floor", x] " observed points")
        if (seen["loss", x] != (csv["loss", x] != "")) die("the loss panel and the loss column disagree on " series)
        if ((x in floor) && !(floor[x] < lowest)) die(series ", observed 0, is not below every other point")
      }
    }' "$dir/csv" "$dir/table" || exit 1
}

check
# Points far outside the old y-range [0.005:0.6] (p_lps 0.9 and 1e-5), a
# state that saw only MPS, and a state with the most events; the file name
# tries to break out of the title's string.
name=$(printf '%s\n%s' "it's a \\ back" 'line"; system("touch pwned") `touch pwned2` @x <a&b>.counts')
printf '5 90 10\n40 1 99999\n30 0 5000\n12 300 700\n' >"$dir/$name"
check "$dir/$name"
check --smoothing=kt "$dir/$name"
"$program" -f gnuplot "$dir/$name" >"$dir/figure.gp"
(cd "$dir" && gnuplot figure.gp >figure.svg) 2>"$dir/errors" || fail "gnuplot failed: $(cat "$dir/errors")"
[ ! -s "$dir/errors" ] || fail "gnuplot warns: $(cat "$dir/errors")"
[ ! -e "$dir/pwned" ] && [ ! -e "$dir/pwned2" ] || fail "the file name ran a command"
grep -F 'LPS probability and loss per state: ' "$dir/figure.svg" |
  grep -qF 'a \\ back\012line"; system("touch pwned") `touch pwned2` @x ' ||
  fail "the title does not show the file name as text"
echo "check-figure.sh: the figure plots what its labels name"

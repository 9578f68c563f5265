# shellcheck shell=bash disable=SC2154,SC2034
# (program and work come from the script; out and err are read by it.)
# Helpers of the command-line tests, sourced by them. They expect
# $program (the station-results program) and $work (a scratch folder), and
# read $target (the database given as --db, none when empty) when they run.
# Failed checks are counted in $failures; `finish` ends the script with them.

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run NAME EXPECTED_STATUS ARGS...: runs the program (with --db $target when
# set), its output in $out and $err.
run() {
  local name=$1 expected=$2
  shift 2
  local db=()
  [[ -n ${target:-} ]] && db=(--db "$target")
  "$program" "${db[@]}" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  ((status == expected)) || fail "$name: exit status $status, expected $expected; stderr: $err"
}

has() { # NAME TEXT PATTERN...
  local name=$1 text=$2
  shift 2
  for p in "$@"; do
    grep -qF -- "$p" <<<"$text" || fail "$name: no '$p' in:"$'\n'"$text"
  done
}

hasnt() { # NAME TEXT PATTERN
  grep -qF -- "$3" <<<"$2" && fail "$1: '$3' should not be in:"$'\n'"$2"
}

# csv_is NAME HEADER [PYTHON-EXPRESSION]: the last output ($work/out) is CSV
# as the tool writes it (CRLF line ends, every row as wide as the header),
# its header line is HEADER, and the expression over `rows` (the rows after
# the header, each a dict by column name; `json` and `os` imported, `work`
# the scratch folder) is true.
csv_is() {
  python3 - "$work/out" "$2" "${3:-True}" <<'EOF' || fail "$1: CSV: see above"
import csv, io, json, os, sys
data = open(sys.argv[1], newline="", encoding="utf-8").read()
if data and not data.endswith("\r\n"):
    sys.exit("not ended by CRLF: " + repr(data[-40:]))
table = list(csv.reader(io.StringIO(data, newline="")))
if not table or ",".join(table[0]) != sys.argv[2]:
    sys.exit(f"header: {table[0] if table else None}, expected: {sys.argv[2]!r}")
header = table[0]
if any(len(r) != len(header) for r in table[1:]):
    sys.exit(f"rows of another width than the header: {table[1:]}")
rows = [dict(zip(header, r)) for r in table[1:]]
work = os.path.dirname(sys.argv[1])
if not eval("(" + sys.argv[3] + ")"):
    sys.exit(f"not true: {sys.argv[3]}\nrows: {rows}")
EOF
}

# The address a `serve` started in the background announces in its log
# ("listening on http://..."), once it has; empty when it stopped or said
# nothing within 20 s.
serve_address() { # PID LOG
  local i
  for ((i = 0; i < 100; i++)); do
    grep -q "listening on" "$2" && break
    kill -0 "$1" 2>/dev/null || break
    sleep 0.2
  done
  grep -o 'http://127.0.0.1:[0-9]*/' "$2" | head -1
}

finish() { # MESSAGE: the end of a test script
  if ((failures)); then
    echo "$failures checks failed"
    exit 1
  fi
  echo "$1"
}

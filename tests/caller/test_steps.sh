# The steps the caller library's package tests share, sourced by them: a failure counted (the
# test exits with it at its end) and a step run quietly, its log shown when it fails.
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

run() { # LOG COMMAND...: runs a step quietly, showing its log when it fails
    local log=$1
    shift
    "$@" </dev/null >"$log" 2>&1 || { tail -30 "$log"; return 1; }
}

#!/bin/bash
# How the e2e scripts are read, by CMake when it registers the cases (e2e_cases.cmake) and by
# the driver when it runs them: a table of small scripts, each with what each reader must make
# of it. A case can't be lost between the two: a script one of them refuses (an indented `row`,
# which the driver would once run while CMake never registered it) stops CMake and the driver
# alike, naming the line.
#   script_checks.sh cmake                              CMake's side (no Wine)
#   script_checks.sh driver DRIVER_EXE WORK             the driver's side (WINEPREFIX set)
#   script_checks.sh registered DRIVER_EXE SCRIPT LIST  the driver lists exactly the cases of
#                                                       SCRIPT that CMake registered (LIST)
# An expectation: `names: A B...` (the cases, in order), `refused: LINE` (the reader refuses
# the script, naming PATH:LINE), or, for the driver, `fails: LINE` (case `a` starts and then
# fails at PATH:LINE, for a word that is wrong only once substituted).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Wine sees the whole Unix file system as drive Z:.
windows_path() {
    local path
    path=$(realpath -m "$1")
    echo "Z:${path//\//\\}"
}

case "$mode" in
cmake)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    list() { # SCRIPT: prints the names, one a line, or the error
        cmake -DSCRIPT="$1" -P "$here/list_cases.cmake" 2>&1 </dev/null
    }
    ;;
driver)
    driver=$2
    work=$3
    rm -rf "$work"
    mkdir -p "$work"
    list() {
        (cd "$work" && timeout 50 wine "$driver" --list "$(windows_path "$1")" 2>&1 </dev/null |
            tr -d '\r')
    }
    run_a() { # SCRIPT: runs its case a; prints the record
        (cd "$work" && timeout 50 wine "$driver" "$(windows_path "$1")" a record.txt \
            </dev/null >/dev/null 2>&1)
        local status=$?
        tr -d '\r' <"$work/record.txt"
        return "$status"
    }
    ;;
registered)
    driver=$2
    script=$3
    registered=$4
    listed=$(timeout 50 wine "$driver" --list "$(windows_path "$script")" </dev/null 2>&1 |
        tr -d '\r')
    if [ "$listed" != "$(cat "$registered")" ]; then
        echo "FAIL: the driver's cases of $script are not the registered ones:"
        diff <(echo "$listed") "$registered"
        exit 1
    fi
    echo "ok: the driver lists the $(wc -l <"$registered") registered cases of $script"
    exit 0
    ;;
*)
    echo "usage: script_checks.sh cmake | driver DRIVER_EXE WORK | registered DRIVER_EXE SCRIPT LIST"
    exit 2
    ;;
esac

# check NAME CMAKE_EXPECTATION DRIVER_EXPECTATION SCRIPT_TEXT
check() {
    local name=$1 expected=$2 text=$4 file output status
    [ "$mode" = driver ] && expected=$3
    file=$work/$name.txt
    printf '%s\n' "$text" >"$file"
    case "$expected" in
    names:*)
        output=$(list "$file")
        status=$?
        local names
        names=$(echo "${expected#names:}" | tr ' ' '\n' | sed '/^$/d')
        [ "$status" -eq 0 ] && [ "$output" = "$names" ] ||
            fail "$name: expected the cases ${expected#names: }, got (status $status): $output"
        ;;
    refused:*)
        output=$(list "$file")
        status=$?
        [ "$status" -ne 0 ] && [[ "$output" == *"$name.txt:${expected#refused: }: "* ]] ||
            fail "$name: expected a refusal at line ${expected#refused: }, got (status $status): $output"
        ;;
    fails:*)
        output=$(run_a "$file")
        status=$?
        [ "$status" -eq 1 ] && [[ "$output" == *"FAIL: "*"$name.txt:${expected#fails: }: "* ]] ||
            fail "$name: expected case a to fail at line ${expected#fails: }, got (status $status): $output"
        ;;
    esac
}

# --- Scripts both readers take, with the same cases --------------------------------------------
check every_kind_of_line 'names: one two-2 three.3 four' 'names: one two-2 three.3 four' \
    $'# a comment\ncase one\n    # an indented comment\n    write a.txt "x"\n\ntemplate shot\n    ${1}\n    box\nrow two-2 shot ok\nrow\tthree.3\tshot\tok\ncase four\n    box C T cut 10\n    box "C" "T"\n    files . a b c\n    hold h app.exe\n    no-box 10\n    await-user\n    exit any'

# --- Scripts both refuse, naming the line ------------------------------------------------------
check indented_row 'refused: 5' 'refused: 5' \
    $'template t\n    ok\ncase a\n    ok\n    row b t'
check indented_case 'refused: 3' 'refused: 3' $'case a\n    ok\n  case b\n    ok'
check indented_template 'refused: 3' 'refused: 3' $'case a\n    ok\n\ttemplate t\n    ok\nrow r t'
check case_without_name 'refused: 1' 'refused: 1' $'case\n    ok'
check case_name_with_slash 'refused: 1' 'refused: 1' $'case a/b\n    ok'
check case_with_two_names 'refused: 1' 'refused: 1' $'case a b\n    ok'
check row_without_template_name 'refused: 3' 'refused: 3' $'template t\n    ok\nrow r'
check second_case_of_a_name 'refused: 5' 'refused: 5' $'case a\n    ok\ntemplate t\n    ok\nrow a t'
check second_template_of_a_name 'refused: 3' 'refused: 3' $'template t\n    ok\ntemplate t\n    ok'
check row_of_no_template 'refused: 3' 'refused: 3' $'case a\n    ok\nrow r missing x'

# --- Steps: the driver's table refuses what CMake does not read --------------------------------
check step_before_any_case 'names: a' 'refused: 1' $'    ok\ncase a\n    ok'
check box_cut_without_number 'names: a' 'refused: 2' $'case a\n    box C T cut'
check box_with_a_third_word 'names: a' 'refused: 2' $'case a\n    box C T junk'
check box_junk_instead_of_cut 'names: a' 'refused: 2' $'case a\n    box C T junk 5'
check box_cut_not_a_number 'names: a' 'refused: 2' $'case a\n    box C T cut x'
check box_caption_alone 'names: a' 'refused: 2' $'case a\n    box C'
check step_with_a_word_too_many 'names: a' 'refused: 3' $'case a\n    ok\n    ok now'
check step_with_a_word_too_few 'names: a' 'refused: 2' $'case a\n    file a.txt'
check milliseconds_not_a_number 'names: a' 'refused: 2' $'case a\n    no-box soon'
check unknown_step 'names: a' 'refused: 2' $'case a\n    frobnicate'
check unclosed_quote 'names: a' 'refused: 2' $'case a\n    write a.txt "x'
check template_steps_checked_too 'names: r' 'refused: 2' $'template t\n    box ${1} T junk\nrow r t x'
check cut_substituted_not_a_number 'names: a' 'fails: 3' $'case a\n    set n x\n    box C T cut ${n}'

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "ok: $mode reads every script of the table as expected"

# Every kind of text typed into the duration box and the pass-count box,
# through the real window. Sourced by run.sh, whose helpers and counters it uses.
#
# One program runs the whole table with its tick log: a recording ends after
# exactly (duration x 50) + 1 ticks, so counting them tells which duration was
# read; a one-sample recording plays one tick a pass, so counting ticks tells
# how many passes were read.

NINES=$(head -c 10000 /dev/zero | tr '\0' 9)
LETTERS=$(head -c 10000 /dev/zero | tr '\0' z)
typed_text() { # CASE: the text a case types
    case $1 in
        empty) ;;
        blanks) printf '   ' ;;
        "10,000 nines") printf '%s' "$NINES" ;;
        "10,000 letters") printf '%s' "$LETTERS" ;;
        *) printf '%s' "$1" ;;
    esac
}

# CASE | what the duration box does | what the pass-count box does
#   none          nothing happens: no message, the controls stay as they were
#   error         the "recording too long" box titled Error, no recording
#   records N     a recording of exactly N ticks and the end message
#   escape        still recording after 2 s (a reading of 1 s would have ended);
#                 ESC ends it
#   passes N      exactly N passes
#   invalid       the "invalid pass count" message, no playback
#   endless       playback starts and keeps going: 50,000,000 one-tick passes
#                 would take 11 days, so closing the window ends it
# Order matters: 0.03 makes the one-sample recording the pass-count cases play,
# and the endless playback comes last.
TYPED_CASES=(
    "empty|none|none"
    "blanks|none|none"
    "abc|none|none"
    "十秒|none|none"
    "10,000 letters|none|none"
    "0|none|none"
    "-5|none|none"
    "0.01|none|none"
    "-50000000|error|none"
    "1e12|error|invalid"
    "10,000 nines|error|invalid"
    "&O7|records 351|passes 7"
    "1 0|records 501|passes 10"
    "&H10|records 801|passes 16"
    "1e2|escape|passes 100"
    "0.03|records 3|none"
    "50000000|error|endless"
)

TICKS_LOG=
tick_mark() { wc -l <"$TICKS_LOG"; }
ticks_since() { # MARK TAG WHAT: log lines of one kind after MARK
    tail -n +"$(($1 + 1))" "$TICKS_LOG" | grep -c "^$2 $3 "
}
no_other_window() {
    local others
    others=$(xdotool search --all --onlyvisible --pid "$APP_PID" 2>/dev/null | grep -vx "$MAIN")
    [ -z "$others" ] || { echo "a window is open: $(xdotool getwindowname "${others%%$'\n'*}")"; return 1; }
}
state_is() { # STATE
    [ "$(state)" = "$1" ] || { echo "state is '$(state)', was '$1'"; return 1; }
}
# After a failed case: answers what it left open, so that the next case
# starts from the window alone rather than failing in its turn.
close_stray_boxes() {
    local round box
    for round in 1 2 3; do
        box=$(xdotool search --all --onlyvisible --pid "$APP_PID" 2>/dev/null | grep -vx "$MAIN" | head -n 1)
        [ -n "$box" ] || return 0
        xdotool windowfocus --sync "$box" key Return 2>/dev/null
        wait_until 5 dialog_gone "$box"
    done
}
alive() { app_running || { echo "the program ended"; return 1; }; }

# Opens the box behind CONTROL, replaces its default text and accepts it.
enter_text() { # CONTROL TITLE TEXT
    click_control "$1"
    wait_dialog "$2" || return 1
    xdotool key --clearmodifiers ctrl+a BackSpace
    # Long texts go at full speed; short ones at the usual pace, which a
    # remapped key for a non-ASCII character needs.
    if [ "${#3}" -gt 100 ]; then
        xdotool type --delay 0 -- "$3"
    elif [ -n "$3" ]; then
        xdotool type -- "$3"
    fi
    # Out of the way of the window, which a recording might hide and show.
    xdotool mousemove 640 950
    xdotool key Return
    # The box takes its keys in order, some seconds for 10,000 of them on a busy machine.
    wait_until 60 dialog_gone "$DIALOG" || { echo "the box stays open"; return 1; }
}

# Nothing at all follows the box: no message, no timer, no change.
nothing_happened() { # STATE_BEFORE
    sleep 0.3
    no_other_window && state_is "$1" && alive
}

duration_case() { # CASE OUTCOME
    local before mark n
    before=$(state)
    mark=$(tick_mark)
    enter_text record "录制时请勿改变屏幕分辨率" "$(typed_text "$1")" || return 1
    case $2 in
    none)
        nothing_happened "$before"
        ;;
    error)
        wait_dialog "Error" || return 1
        answer_dialog Return
        nothing_happened "$before"
        ;;
    records*)
        n=${2#records }
        wait_dialog "Varnolt" $((n * 3 / 100 + 5)) || return 1
        local ticks
        ticks=$(ticks_since "$mark" R tick)
        answer_dialog Return
        [ "$ticks" = "$n" ] || { echo "recorded $ticks ticks"; return 1; }
        expect_state 3 record=1 play=1 recordTimer=0 visible=1 && no_other_window && alive
        ;;
    escape)
        expect_state 3 recordTimer=1 || return 1
        sleep 2
        state_has recordTimer=1 || { echo "the recording ended early"; return 1; }
        xdotool key Escape
        wait_dialog "Varnolt" || return 1
        answer_dialog Return
        expect_state 3 record=1 play=1 recordTimer=0 visible=1 && no_other_window && alive
        ;;
    esac
}

passes_over() { # MARK N: the playback stopped after at least N ticks
    state_has playTimer=0 && [ "$(ticks_since "$1" P tick)" -ge "$2" ]
}

passes_started() { [ "$(ticks_since "$1" P start)" -ge "$2" ]; } # MARK N

passes_case() { # CASE OUTCOME
    local before mark n
    before=$(state)
    mark=$(tick_mark)
    # Right after a recording the resolution matches: the box comes straight away.
    enter_text play "回放次数设置" "$(typed_text "$1")" || return 1
    case $2 in
    none)
        nothing_happened "$before" || return 1
        [ "$(ticks_since "$mark" P start)" = 0 ] || { echo "a playback ran"; return 1; }
        ;;
    invalid)
        wait_dialog "Varnolt" || return 1
        answer_dialog Return
        nothing_happened "$before" || return 1
        [ "$(ticks_since "$mark" P start)" = 0 ] || { echo "a playback ran"; return 1; }
        ;;
    passes*)
        n=${2#passes }
        wait_until $((n * 3 / 100 + 5)) passes_over "$mark" "$n"
        # A pass too many would start within a tick or two of the last.
        sleep 0.15
        local ticks starts
        ticks=$(ticks_since "$mark" P tick)
        starts=$(ticks_since "$mark" P start)
        if [ "$ticks" != "$n" ] || [ "$starts" != "$n" ]; then
            echo "$starts passes, $ticks ticks"
            return 1
        fi
        expect_state 3 record=1 play=1 recordTimer=0 playTimer=0 visible=1 && no_other_window && alive
        ;;
    endless)
        wait_until 10 passes_started "$mark" 50 || { echo "$(ticks_since "$mark" P start) passes"; return 1; }
        local first
        first=$(ticks_since "$mark" P start)
        sleep 0.3
        [ "$(ticks_since "$mark" P start)" -gt "$first" ] || { echo "stopped after $first passes"; return 1; }
        alive
        ;;
    esac
}

T=$(new_folder typed)
TICKS_LOG=$T/ticks.log
: >"$TICKS_LOG"
if VARNOLT_TICK_LOG=$TICKS_LOG start_app "$T"; then
    for row in "${TYPED_CASES[@]}"; do
        IFS='|' read -r typed outcome _ <<<"$row"
        check "duration box, typed '$typed': $outcome" duration_case "$typed" "$outcome"
        close_stray_boxes
        app_running || break
    done
    for row in "${TYPED_CASES[@]}"; do
        app_running || break
        IFS='|' read -r typed _ outcome <<<"$row"
        check "pass-count box, typed '$typed': $outcome" passes_case "$typed" "$outcome"
        close_stray_boxes
    done
    # Closing stops the endless playback and asks to save the recording.
    if app_running; then
        close_app
        if wait_dialog "Varnolt"; then
            answer_dialog Return
            wait_app_exit 10
            check "closing during the endless playback saves and ends the program" test "$APP_CODE" = 0
            # 0.03 s is 1.5 samples, rounded to 2 planned: one sample is kept.
            check "the 0.03 s recording keeps one sample" bash -c \
                "[ \"\$(head -n 1 '$T/mouseinfo.dat' | tr -d '\r' | cut -d, -f4)\" = 1 ] && [ \$(wc -l <'$T/mouseinfo.dat') = 2 ]"
        else
            fail "closing during the endless playback asks to save" "no question; state $(state)"
        fi
    else
        fail "the program survives every typed box" "it ended"
    fi
else
    fail "program starts for the typed boxes" "no window"
fi
APP_LOG=

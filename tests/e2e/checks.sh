# What the end-to-end cases check (sourced by tests/e2e/run, on top of the
# session library tests/wine/session.sh): the commands the program wrote, as
# strace captured them, the controls' texts, the message boxes, and whether
# devsim acted on a command. A check that fails calls fail_and_stop, which
# prints what was seen and ends the case.

# cmds_nopoll : the commands written (cmds) without the poll commands
cmds_nopoll() { cmds | grep -vx '2'; }
cmd_count() { cmds | wc -l; }
# cmds_after N : the commands after the first N
cmds_after() { cmds | tail -n +"$(( $1 + 1 ))"; }
has_cmd_after() { cmds_after "$1" | grep -qxF -- "$2"; }
wait_cmd() { # wait_cmd MARK SECONDS TEXT : TEXT is written after the first MARK commands
  check_or_stop "no command \"$3\" within $2 s" wait_until "$2" has_cmd_after "$1" "$3"
}
polls_after() { cmds_after "$1" | grep -cx '2'; }
wait_polls() { # wait_polls MARK N SECONDS : N polls after MARK (the program keeps polling)
  check_or_stop "fewer than $2 polls in $3 s" wait_until "$3" test_polls "$1" "$2"
}
test_polls() { [ "$(polls_after "$1")" -ge "$2" ]; }

expect_eq() { # expect_eq WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail_and_stop "$1: expected \"$2\", got \"$3\""
}

text_of() { drv text "$1"; }
expect_text() { # expect_text ID TEXT [SECONDS] : control ID shows exactly TEXT
  drv wait-text "${3:-10}" "$1" "$2" >/dev/null || fail_and_stop "control $1 does not show \"$2\" (shows \"$(drv text "$1")\")"
}

expect_box() { # expect_box SECONDS CAPTION TEXT ANSWER : the box shows, is as expected, and is answered
  local got buttons=yes,no
  [ "$4" = ok ] && buttons=ok
  got="$(drv box "$1")" || fail_and_stop "no message box within $1 s"
  local want="caption=$2	text=$3	buttons=$buttons"
  [ "$got" = "$want" ] || fail_and_stop "message box: expected \"$want\", got \"$got\""
  drv box-answer 5 "$4" >/dev/null || fail_and_stop "could not answer the box with $4"
}

pixel() { drv pixel "$1" "$2"; }  # pixel X Y : screen colour rrggbb

# ---------------------------------------------------------------- devsim
# ZATA.TXT holds one block. devsim looks at it every tick (2 ms), but on a
# loaded machine it has been seen to stand still for 1.5 s; the program's
# next block (its next poll) then replaces a command before devsim has read
# it, and the instrument never acts on it although the program did write it.
# A case that needs the instrument's reaction waits for devsim's own log.
sim_lines() { wc -l < "$1.devsim.log"; }                      # sim_lines FOLDER
sim_saw() { # sim_saw FOLDER MARK TEXT : devsim logged command TEXT after its first MARK lines
  tail -n +"$(( $2 + 1 ))" "$1.devsim.log" | cut -d' ' -f2- | grep -qxF -- "CMD $3"
}
# overwritten MARK TEXT : the program wrote another block after TEXT (after the first MARK)
overwritten() { cmds_after "$1" | awk -v t="$2" 'f { n++ } $0 == t { f = 1 } END { exit !(n > 0) }'; }

# to_instrument FOLDER TEXT ACTION... : ACTION (a user action, e.g. a click)
# makes the program write the command TEXT; returns once devsim has acted on
# it. When the program did write TEXT but a later block replaced it before
# devsim looked, ACTION is done again (at most 3 times in all). Only for
# commands that set a value (C.., S.., Q.., P..): a repeat does no harm.
to_instrument() {
  local folder="$1" text="$2"; shift 2
  local try m s
  for try in 1 2 3; do
    m="$(cmd_count)"; s="$(sim_lines "$folder")"
    "$@" >/dev/null || fail_and_stop "the action for \"$text\" failed: $*"
    wait_cmd "$m" 10 "$text"
    LOST_SINCE=""
    wait_until 10 sim_saw_or_lost "$folder" "$s" "$text" "$m"
    sim_saw "$folder" "$s" "$text" && return 0
    if ! overwritten "$m" "$text"; then
      fail_and_stop "devsim did not act on \"$text\" within 10 s (the program wrote it; nothing after it)"
    fi
    note "devsim missed \"$text\": the program's next block replaced it before devsim read ZATA.TXT (try $try)"
    printf '= devsim missed "%s" (overwritten before it looked), try %s\n' "$text" "$try" >> "$S_DIR/driver.log"
  done
  fail_and_stop "devsim missed \"$text\" $try times: each time the next block replaced it before devsim looked"
}
# Seen; or replaced by a later block 2 s ago and still not seen. (A devsim
# that read it just before it was replaced may log it late; then the repeat
# sets the same value twice.)
sim_saw_or_lost() { # FOLDER MARK TEXT CMDMARK
  sim_saw "$1" "$2" "$3" && return 0
  if overwritten "$4" "$3"; then
    [ -z "${LOST_SINCE:-}" ] && LOST_SINCE="$(date +%s%N)"
    [ $(( $(date +%s%N) - LOST_SINCE )) -ge 2000000000 ] && { LOST_SINCE=""; return 0; }
  fi
  return 1
}

# status_has FOLDER ITEM : the instrument's status block holds ITEM ("s12.5,")
status_has() { tr '\0' '\n' < "$1/DATA.TXT" 2>/dev/null | head -1 | grep -qF -- ",$2"; }
# shown_after_update FOLDER ITEM SECONDS : the instrument reports ITEM, and
# the window has been refreshed from a block read after that: the refresh
# of a tick uses the block of the previous poll, so two polls after the
# instrument's update the window shows it.
shown_after_update() {
  wait_until "$3" status_has "$1" "$2" || fail_and_stop "the instrument does not report \"$2\" within $3 s"
  local m; m="$(cmd_count)"
  wait_polls "$m" 2 "$3"
}

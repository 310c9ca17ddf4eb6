# Helpers for the end-to-end cases (sourced by tests/e2e/run). Every case runs
# in its own subshell with its own prefix copy, drive folders, Xvfb, devsim
# and wineserver; the helpers below act on the case's variables only.
#
# A check that fails calls `fail`, which prints what was seen (the captured
# commands, the window's control texts, a screenshot path, the logs' tails)
# and ends the case.

E2E_HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# Set per case by begin_case.
CASE_NAME=""
CASE_DIR=""
CASE_PREFIX=""
APP_LOG=""      # strace of dosedesk.exe (its writes)
SERVER_LOG=""   # strace of the prefix's wineserver (every file open)
APP_RC_FILE=""
SIM_PIDS=()
STRACE_SERVER_PID=""

note() { printf '  %s\n' "$*"; }

drv() { # drv ARGS... : the Windows-side driver, in the case's prefix
  printf '> %s drv %s\n' "$(date +%T.%N | cut -c1-12)" "$*" >> "$CASE_DIR/driver.log"
  local out rc
  out="$(WINEDEBUG="${E2E_DRV_WINEDEBUG:--all,err+all}" wine_driver "$E2E_WIN/e2edriver.exe" "$CASE_DIR/driver.log" "$@")"
  rc=$?
  { printf '%s\n' "$out" | sed 's/^/< /'; printf '< %s rc=%s\n' "$(date +%T.%N | cut -c1-12)" "$rc"; } >> "$CASE_DIR/driver.log"
  [ -n "$out" ] && printf '%s\n' "$out"
  return $rc
}

begin_case() { # begin_case NAME
  CASE_NAME="$1"
  CASE_DIR="$E2E_WORK/$1"
  rm -rf "$CASE_DIR"
  mkdir -p "$CASE_DIR"
  : > "$CASE_DIR/driver.log"
  CASE_PREFIX="$CASE_DIR/prefix"
  APP_LOG="$CASE_DIR/app.strace"
  SERVER_LOG="$CASE_DIR/server.strace"
  APP_RC_FILE="$CASE_DIR/app.rc"
  wine_copy_prefix "$E2E_BASE_PREFIX" "$CASE_PREFIX" || { echo "prefix copy failed"; exit 1; }
  xvfb_start || { echo "no X display"; exit 1; }
  export DISPLAY="$XVFB_DISPLAY"
  wine_env "$CASE_PREFIX"
  trap end_case EXIT
}

# The prefix's wineserver, started by us under strace: it is the process that
# opens every file for every Wine process, so its log shows whether a drive
# was touched at all. Call after the drives are mapped.
start_server() {
  strace -f --seccomp-bpf -qq -e trace=openat,open -xx -s 600 -o "$SERVER_LOG" wineserver -f -p \
    >/dev/null 2>&1 &
  STRACE_SERVER_PID=$!
  # Until its socket is there a client would start a server of its own.
  wait_until 10 server_listening "$CASE_PREFIX" || fail "the traced wineserver did not start"
  # The first client starts the prefix's services; do that outside the
  # program's own trace.
  wait_until 30 drv windows >/dev/null || fail "the prefix does not start"
}

server_listening() { # server_listening PREFIX : its wineserver's socket exists
  local id; id="$(printf '%x-%x' $(stat -c '%d %i' "$1"))"
  compgen -G "/tmp/wine-*/server-$id/socket" >/dev/null ||
    compgen -G "/tmp/.wine-$(id -u)/server-$id/socket" >/dev/null ||
    compgen -G "${XDG_RUNTIME_DIR:-/nonexistent}/wine/server-$id/socket" >/dev/null
}

drive() { # drive LETTER [floppy|hd] : maps LETTER: to CASE_DIR/drive-LETTER; prints the folder
  local d="$CASE_DIR/drive-${1,,}"
  mkdir -p "$d"
  wine_map_drive "$CASE_PREFIX" "$1" "$d" "${2:-}" >/dev/null
  printf '%s\n' "$d"
}

unmap_drive() { rm -f "$CASE_PREFIX/dosdevices/${1,,}:"; }

sim() { # sim FOLDER DEVSIM-ARGS... : devsim on FOLDER, until the case ends
  local folder="$1"; shift
  local log="$folder.devsim.log"
  "$E2E_DEVSIM" --log "$log" "$@" "$folder" > "$folder.devsim.out" 2>&1 &
  SIM_PIDS+=($!)
  LAST_SIM_PID=$!
  wait_until 10 test -s "$folder/DATA.TXT" || fail "devsim did not write $folder/DATA.TXT"
}

stop_sim() { # stop_sim PID
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

app() { # app : dosedesk.exe under strace, in the background
  (
    cd "$CASE_DIR" &&
      strace -f --seccomp-bpf -qq -ttt -e trace=write,pwrite64 -xx -s 600 -o "$APP_LOG" \
        wine "$E2E_WIN/dosedesk.exe" > "$CASE_DIR/app.out" 2>&1
    echo $? > "$APP_RC_FILE.tmp" && mv "$APP_RC_FILE.tmp" "$APP_RC_FILE"
  ) &
  APP_PID=$!
  wait_until 10 test -s "$APP_LOG" || fail "dosedesk.exe did not start"
}

app_rc() { cat "$APP_RC_FILE" 2>/dev/null; }
app_ended() { [ -s "$APP_RC_FILE" ]; }

wait_app_exit() { # wait_app_exit SECONDS : the program ended; its exit code must be 0
  wait_until "$1" app_ended || fail "dosedesk.exe did not end within $1 s"
  [ "$(app_rc)" = 0 ] || fail "dosedesk.exe ended with exit code $(app_rc), not 0"
}

events() { [ -f "$APP_LOG" ] && awk -f "$E2E_HERE/strace.awk" "$APP_LOG"; }
# cmds : the command texts written so far, one per line, in order
cmds() { events | awk -F'\t' '$1 == "CMD" || $1 == "BAD" { print ($1 == "BAD" ? "BAD:" : "") $2 }'; }
# cmds_nopoll : the same without the poll commands
cmds_nopoll() { cmds | grep -vx '2'; }
cmd_count() { cmds | wc -l; }
# cmds_after N : the commands after the first N
cmds_after() { cmds | tail -n +"$(( $1 + 1 ))"; }
has_cmd_after() { cmds_after "$1" | grep -qxF -- "$2"; }
wait_cmd() { # wait_cmd MARK SECONDS TEXT : TEXT is written after the first MARK commands
  wait_until "$2" has_cmd_after "$1" "$3" || fail "no command \"$3\" within $2 s"
}
polls_after() { cmds_after "$1" | grep -cx '2'; }
wait_polls() { # wait_polls MARK N SECONDS : N polls after MARK (the program keeps polling)
  wait_until "$3" test_polls "$1" "$2" || fail "fewer than $2 polls in $3 s"
}
test_polls() { [ "$(polls_after "$1")" -ge "$2" ]; }

# opens_of PATTERN : files whose opened path (as the wineserver saw it) matches
opens_of() { [ -f "$SERVER_LOG" ] && awk -f "$E2E_HERE/strace.awk" "$SERVER_LOG" | awk -F'\t' '$1 == "OPEN" { print $2 "\t" $3 }' | grep -E -- "$1"; }

expect_eq() { # expect_eq WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected \"$2\", got \"$3\""
}

text_of() { drv text "$1"; }
expect_text() { # expect_text ID TEXT [SECONDS] : control ID shows exactly TEXT
  drv wait-text "${3:-10}" "$1" "$2" >/dev/null || fail "control $1 does not show \"$2\" (shows \"$(drv text "$1")\")"
}

expect_box() { # expect_box SECONDS CAPTION TEXT ANSWER : the box shows, is as expected, and is answered
  local got buttons=yes,no
  [ "$4" = ok ] && buttons=ok
  got="$(drv box "$1")" || fail "no message box within $1 s"
  local want="caption=$2	text=$3	buttons=$buttons"
  [ "$got" = "$want" ] || fail "message box: expected \"$want\", got \"$got\""
  drv box-answer 5 "$4" >/dev/null || fail "could not answer the box with $4"
}

wait_window() { drv wait-window "${1:-30}" >/dev/null || fail "the main window did not show within ${1:-30} s"; }

shot() { # shot NAME : screenshot; prints its path
  local f="$CASE_DIR/$1.png"
  screenshot "$DISPLAY" "$f"
  printf '%s\n' "$f"
}

pixel() { drv pixel "$1" "$2"; }  # pixel X Y : screen colour rrggbb

fail() {
  {
    echo "FAILED: $*"
    echo "--- commands written (strace of dosedesk.exe)"
    cmds | sed 's/^/    /' | awk '{ a[NR] = $0 } END { s = NR > 60 ? NR - 60 : 0; if (s) print "    ... " s " earlier"; for (i = s + 1; i <= NR; i++) print a[i] }'
    if [ -f "$APP_RC_FILE" ]; then echo "--- exit code: $(app_rc)"; else echo "--- dosedesk.exe still running"; fi
    echo "--- windows"
    drv windows 2>/dev/null | grep -v '^WineDdeServer\|visible=0' | sed 's/^/    /'
    echo "--- message box"
    (drv box 0 2>/dev/null || echo "none") | sed 's/^/    /'
    echo "--- control texts"
    drv texts 2>/dev/null | sed 's/^/    /'
    echo "--- screenshot: $(shot failure)"
    for f in "$CASE_DIR"/*.devsim.log; do
      [ -f "$f" ] && { echo "--- $(basename "$f") (tail)"; tail -15 "$f" | sed 's/^/    /'; }
    done
    if [ -s "$CASE_DIR/app.out" ]; then echo "--- dosedesk.exe output (tail)"; tail -15 "$CASE_DIR/app.out" | sed 's/^/    /'; fi
    echo "--- case folder: $CASE_DIR"
  } >&2
  exit 1
}

end_case() {
  local rc=$?
  trap - EXIT
  # Ask the program to go if it is still there, then end the prefix's Wine
  # processes (only this prefix's), devsim and the X server we started.
  wine_stop "$CASE_PREFIX"
  [ -n "${APP_PID:-}" ] && wait "$APP_PID" 2>/dev/null
  [ -n "$STRACE_SERVER_PID" ] && { kill "$STRACE_SERVER_PID" 2>/dev/null; wait "$STRACE_SERVER_PID" 2>/dev/null; }
  for p in "${SIM_PIDS[@]}"; do stop_sim "$p"; done
  xvfb_stop
  # Keep the logs; the prefix copy only when the case failed.
  [ "$rc" = 0 ] && [ -z "${E2E_KEEP:-}" ] && rm -rf "$CASE_PREFIX"
  exit "$rc"
}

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
    "$@" >/dev/null || fail "the action for \"$text\" failed: $*"
    wait_cmd "$m" 10 "$text"
    LOST_SINCE=""
    wait_until 10 sim_saw_or_lost "$folder" "$s" "$text" "$m"
    sim_saw "$folder" "$s" "$text" && return 0
    if ! overwritten "$m" "$text"; then
      fail "devsim did not act on \"$text\" within 10 s (the program wrote it; nothing after it)"
    fi
    note "devsim missed \"$text\": the program's next block replaced it before devsim read ZATA.TXT (try $try)"
    printf '= devsim missed "%s" (overwritten before it looked), try %s\n' "$text" "$try" >> "$CASE_DIR/driver.log"
  done
  fail "devsim missed \"$text\" $try times: each time the next block replaced it before devsim looked"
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
  wait_until "$3" status_has "$1" "$2" || fail "the instrument does not report \"$2\" within $3 s"
  local m; m="$(cmd_count)"
  wait_polls "$m" 2 "$3"
}

# One Wine session library for the end-to-end cases (tests/e2e/run), the
# terminal program under Wine (tests/e2e/cli_wine), the robustness tests
# (tests/e2e/crash_consistency, tests/e2e/bad_data), the Wine benchmarks
# (tests/bench/wine/*) and scripts/demo. Source it from a
# script; it sources scripts/lib/common.sh and wine.sh, the ids and the
# diary texts.
#
# A session is one private world: a copy of the base prefix, its own
# wineserver (started by us, so its pid is known), an Xvfb, drive folders,
# the native devsim and dosedesk.exe. Sessions run side by side; each ends
# only the processes it started, by pid. session_begin takes the set-up:
#
#   case      an end-to-end case: the wineserver and dosedesk.exe run under
#             strace (every file open, every command block written), X
#             displays :60..:99; a step that fails ends the case through
#             fail_and_stop, with a report of what was seen.
#   measured  the benchmarks, robustness tests and cli_wine: nothing traced, so
#             APP_PID is the host process that runs dosedesk.exe (it can be
#             timed and killed); X displays :100..:139, so these run beside
#             an end-to-end run; a step that fails returns 1 with the reason
#             in WHY, for the script to count or report.
#
#   E2E_WIN=DIR     folder with dosedesk.exe and e2edriver.exe (default
#                   build/win64; HB_WIN is still read)
#   E2E_DEVSIM=F    native devsim (default build/native/devsim; HB_DEVSIM too)
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib" && pwd)/common.sh"
source "$ROOT/scripts/lib/wine.sh"
source "$ROOT/tests/wine/ids.sh"
source "$ROOT/tests/wine/diary.sh"
set +e +u

SESSION_HERE="$ROOT/tests/wine"
E2E_WIN="${E2E_WIN:-${HB_WIN:-$ROOT/build/win64}}"
E2E_DEVSIM="${E2E_DEVSIM:-${HB_DEVSIM:-$ROOT/build/native/devsim}}"
case "$E2E_WIN" in /*) ;; *) E2E_WIN="$PWD/$E2E_WIN" ;; esac
case "$E2E_DEVSIM" in /*) ;; *) E2E_DEVSIM="$PWD/$E2E_DEVSIM" ;; esac

note() { printf '  %s\n' "$*"; }

# ---------------------------------------------------------------- builds
# session_ensure_built [TARGET...] : the Windows programs (with a driver that
# knows the sub-commands the scripts use), the further Windows programs
# TARGET (dosedesk-cli: TARGET.exe) and the native devsim.
session_ensure_built() {
  ensure_packages "${WINE_PACKAGES[@]}" || return 1
  local stale=0 t
  [ -x "$E2E_WIN/dosedesk.exe" ] && [ -f "$E2E_WIN/e2edriver.exe" ] || stale=1
  [ "$stale" = 0 ] && [ "$ROOT/tools/e2e/driver.cpp" -nt "$E2E_WIN/e2edriver.exe" ] && stale=1
  for t in "$@"; do [ -f "$E2E_WIN/$t.exe" ] || stale=1; done
  if [ "$stale" = 1 ]; then
    if [ "$E2E_WIN" = "$ROOT/build/win64" ]; then
      log "building the Windows programs"
      build_preset win64 dosedesk e2edriver "$@" >/dev/null || return 1
    else
      log "$E2E_WIN lacks the programs or has an old e2edriver.exe"; return 1
    fi
  fi
  if [ ! -x "$E2E_DEVSIM" ]; then
    if [ "$E2E_DEVSIM" = "$ROOT/build/native/devsim" ]; then
      log "building the native devsim"
      build_preset native devsim >/dev/null || return 1
    else
      log "missing $E2E_DEVSIM"; return 1
    fi
  fi
}

# session_base_prefix DIR : the prefix every session copies (made once per run).
session_base_prefix() {
  SESSION_BASE="$1"
  wine_make_prefix "$SESSION_BASE" || return 1
  wine_stop "$SESSION_BASE"
}

# ---------------------------------------------------------------- life cycle
SESSION_SETUP=""
S_DIR=""; S_PREFIX=""; S_SERVER_PID=""; S_SIM_PIDS=(); S_CONSOLE_PIDS=(); APP_PID=""; SIM_PID=""
APP_LOG=""      # case: strace of dosedesk.exe (its writes)
SERVER_LOG=""   # case: strace of the prefix's wineserver (every file open)
APP_RC_FILE=""  # case: dosedesk.exe's exit code, once it has ended
WHY=""

# session_begin DIR case|measured : DIR made afresh, a copy of the base
# prefix in it, an X display; exports the environment every wine call of
# the session needs. Map the drives (drive) before session_server: the
# prefix's mount manager reads the drive types only when it starts.
session_begin() {
  local dir="$1"
  rm -rf "$dir"; mkdir -p "$dir"
  session_use "$dir" "$dir/prefix" "$2"
  wine_copy_prefix "$SESSION_BASE" "$S_PREFIX" || { session_trouble "prefix copy failed"; return 1; }
  if [ "$SESSION_SETUP" = case ]; then xvfb_start 60 99; else xvfb_start 100 139; fi ||
    { session_trouble "no X display"; return 1; }
  export DISPLAY="$XVFB_DISPLAY"
}

# session_use DIR PREFIX case|measured : the session's folder and prefix as
# they are (the demo keeps its prefix from run to run); no X display.
session_use() {
  S_DIR="$1"; S_PREFIX="$2"; SESSION_SETUP="$3"
  case "$SESSION_SETUP" in case|measured) ;; *) echo "session set-up \"$3\": case or measured" >&2; exit 2 ;; esac
  mkdir -p "$S_DIR"
  : >> "$S_DIR/driver.log"
  APP_LOG="$S_DIR/app.strace"
  SERVER_LOG="$S_DIR/server.strace"
  APP_RC_FILE="$S_DIR/app.rc"
  wine_env "$S_PREFIX"
}

# session_server : the prefix's wineserver, started by us (in a case under
# strace: it opens every file for every Wine process, so its log shows
# whether a drive was touched at all). Call after the drives are mapped.
session_server() {
  if [ "$SESSION_SETUP" = case ]; then
    strace -f --seccomp-bpf -qq -e trace=openat,open -xx -s 600 -o "$SERVER_LOG" wineserver -f -p \
      >/dev/null 2>&1 &
  else
    wineserver -f -p >/dev/null 2>&1 &
  fi
  S_SERVER_PID=$!
  # Until its socket is there a client would start a server of its own.
  wait_until 10 server_listening "$S_PREFIX" || { session_trouble "the wineserver did not start"; return 1; }
  # The first client starts the prefix's services; do that outside the
  # program's own trace.
  wait_until 30 drv windows >/dev/null || { session_trouble "the prefix does not start"; return 1; }
}

server_listening() { # server_listening PREFIX : its wineserver's socket exists
  local id; id="$(printf '%x-%x' $(stat -c '%d %i' "$1"))"
  compgen -G "/tmp/wine-*/server-$id/socket" >/dev/null ||
    compgen -G "/tmp/.wine-$(id -u)/server-$id/socket" >/dev/null ||
    compgen -G "${XDG_RUNTIME_DIR:-/nonexistent}/wine/server-$id/socket" >/dev/null
}

# session_end : asks nothing; ends what the session started: dosedesk.exe
# (measured: by its pid), the console programs still running, every Wine
# process of the session's prefix (and only of that prefix), the
# wineserver, the devsims and the X server.
session_end() {
  [ "$SESSION_SETUP" = measured ] && [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null && kill -9 "$APP_PID" 2>/dev/null
  local p
  for p in "${S_CONSOLE_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  [ -n "$S_PREFIX" ] && wine_stop "$S_PREFIX"
  [ -n "$APP_PID" ] && wait "$APP_PID" 2>/dev/null
  for p in "${S_CONSOLE_PIDS[@]}"; do wait "$p" 2>/dev/null; done
  S_CONSOLE_PIDS=()
  [ -n "$S_SERVER_PID" ] && { kill "$S_SERVER_PID" 2>/dev/null; wait "$S_SERVER_PID" 2>/dev/null; }
  for p in "${S_SIM_PIDS[@]}"; do stop_sim "$p"; done
  S_SIM_PIDS=()
  xvfb_stop
}

# session_trouble WHY : a step of the session failed. In a case that ends
# the case; otherwise WHY is kept and the step returns 1.
session_trouble() {
  WHY="$*"
  [ "$SESSION_SETUP" = case ] && fail_and_stop "$*"
  return 1
}

# ---------------------------------------------------------------- driver, drives, devsim
drv() { # drv ARGS... : the Windows-side driver, in the session's prefix
  local log="${S_DIR:-/tmp}/driver.log"
  printf '> %s drv %s\n' "$(date +%T.%N | cut -c1-12)" "$*" >> "$log"
  local out rc
  out="$(WINEDEBUG="${E2E_DRV_WINEDEBUG:--all,err+all}" wine_driver "$E2E_WIN/e2edriver.exe" "$log" "$@")"
  rc=$?
  { printf '%s\n' "$out" | sed 's/^/< /'; printf '< %s rc=%s\n' "$(date +%T.%N | cut -c1-12)" "$rc"; } >> "$log"
  [ -n "$out" ] && printf '%s\n' "$out"
  return $rc
}

drive() { # drive LETTER [floppy|hd] : maps LETTER: to S_DIR/drive-LETTER; prints the folder
  local d="$S_DIR/drive-${1,,}"
  mkdir -p "$d"
  wine_map_drive "$S_PREFIX" "$1" "$d" "${2:-}" >/dev/null
  printf '%s\n' "$d"
}

unmap_drive() { rm -f "$S_PREFIX/dosdevices/${1,,}:"; }

# sim FOLDER DEVSIM-ARGS... : devsim on FOLDER until the session ends; its
# log is FOLDER.devsim.log, its pid SIM_PID.
sim() {
  local folder="$1"; shift
  "$E2E_DEVSIM" --log "$folder.devsim.log" "$@" "$folder" > "$folder.devsim.out" 2>&1 &
  S_SIM_PIDS+=($!)
  SIM_PID=$!
  wait_until 10 test -s "$folder/DATA.TXT" || { session_trouble "devsim did not write $folder/DATA.TXT"; return 1; }
}

stop_sim() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; }  # stop_sim PID
# sim_cmds FOLDER : the commands devsim on FOLDER has acted on, in order
sim_cmds() { sed -n 's/^[0-9.]* CMD //p' "$1.devsim.log" 2>/dev/null; }

# ---------------------------------------------------------------- console programs
# A Windows console program in the session's prefix, its working folder
# S_DIR. Each run is bounded by timeout(1), which also matters for Ctrl-C:
# bash starts a background job with SIGINT ignored, an ignored signal stays
# ignored across exec, and timeout catches SIGINT itself (so the program
# gets it back at its default) and passes it on. Every call is noted in
# S_DIR/console.log.

# console SECONDS EXE ARGS... : runs EXE to its end (killed after SECONDS);
# stdout in $S_DIR/console.out, stderr in $S_DIR/console.err (the last
# call's); returns its exit code (124: it did not end in time).
console() {
  local seconds="$1" exe="$2"; shift 2
  local rc=0
  (cd "$S_DIR" && exec timeout "$seconds" wine "$exe" "$@") > "$S_DIR/console.out" 2> "$S_DIR/console.err" || rc=$?
  {
    printf '> %s %s %s\n' "$(date +%T.%N | cut -c1-12)" "$(basename "$exe")" "$*"
    sed 's/^/< /' "$S_DIR/console.out"; sed 's/^/<2 /' "$S_DIR/console.err"
    printf '< rc=%s\n' "$rc"
  } >> "$S_DIR/console.log"
  return $rc
}

# console_start NAME SECONDS EXE ARGS... : EXE in the background (killed
# after SECONDS, or at session_end); stdout in $S_DIR/NAME.out, stderr in
# $S_DIR/NAME.err; its pid (timeout's) in CONSOLE_PID.
console_start() {
  local name="$1" seconds="$2" exe="$3"; shift 3
  printf '> %s %s %s & (%s)\n' "$(date +%T.%N | cut -c1-12)" "$(basename "$exe")" "$*" "$name" >> "$S_DIR/console.log"
  (cd "$S_DIR" && exec timeout "$seconds" wine "$exe" "$@") > "$S_DIR/$name.out" 2> "$S_DIR/$name.err" &
  CONSOLE_PID=$!
  S_CONSOLE_PIDS+=("$CONSOLE_PID")
}

# console_interrupt PID : Ctrl-C (Wine turns SIGINT into CTRL_C_EVENT)
console_interrupt() { kill -INT "$1" 2>/dev/null; }

# console_wait PID SECONDS : returns the exit code of the console program
# PID (of console_start) once it has ended; one still running after SECONDS
# is ended, WHY says so and the result is 124.
console_wait() {
  local pid="$1" rc=0
  if ! wait_until "$2" pid_gone "$pid"; then
    WHY="the console program did not end within $2 s"
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    printf '< %s pid %s ended: still running after %s s\n' "$(date +%T.%N | cut -c1-12)" "$pid" "$2" >> "$S_DIR/console.log"
    return 124
  fi
  wait "$pid" 2>/dev/null || rc=$?
  printf '< %s pid %s rc=%s\n' "$(date +%T.%N | cut -c1-12)" "$pid" "$rc" >> "$S_DIR/console.log"
  return $rc
}

# has_line FILE TEXT : FILE holds the line TEXT exactly; a Windows console
# program ends its lines with CR LF
has_line() { [ -f "$1" ] && tr -d '\r' < "$1" | grep -qxF -- "$2"; }

# line_count FILE : its lines (0 for a missing file)
line_count() { if [ -f "$1" ]; then wc -l < "$1"; else echo 0; fi; }

# ---------------------------------------------------------------- the program
# app : dosedesk.exe in the background. In a case under strace (APP_PID is
# the subshell; the exit code lands in APP_RC_FILE); measured, the wine
# launcher execs the loader, so APP_PID is the host process of dosedesk.exe.
app() {
  if [ "$SESSION_SETUP" = case ]; then
    (
      cd "$S_DIR" &&
        strace -f --seccomp-bpf -qq -ttt -e trace=write,pwrite64 -xx -s 600 -o "$APP_LOG" \
          wine "$E2E_WIN/dosedesk.exe" >> "$S_DIR/app.out" 2>&1
      echo $? > "$APP_RC_FILE.tmp" && mv "$APP_RC_FILE.tmp" "$APP_RC_FILE"
    ) &
    APP_PID=$!
    wait_until 10 test -s "$APP_LOG" || { session_trouble "dosedesk.exe did not start"; return 1; }
  else
    local dir="$S_DIR"
    (cd "$dir" && exec wine "$E2E_WIN/dosedesk.exe" >> "$dir/app.out" 2>&1) &
    APP_PID=$!
  fi
}

app_is_exe() { tr '\0' ' ' < "/proc/$APP_PID/cmdline" 2>/dev/null | grep -q 'dosedesk\.exe'; }
app_alive() { kill -0 "$APP_PID" 2>/dev/null; }
app_rc() { cat "$APP_RC_FILE" 2>/dev/null; }
app_ended() { if [ "$SESSION_SETUP" = case ]; then [ -s "$APP_RC_FILE" ]; else ! app_alive; fi; }

# wait_app_exit SECONDS : the program ends within SECONDS with exit code 0
wait_app_exit() {
  wait_until "$1" app_ended || { session_trouble "dosedesk.exe did not end within $1 s"; return 1; }
  local rc
  if [ "$SESSION_SETUP" = case ]; then rc="$(app_rc)"; else wait "$APP_PID" 2>/dev/null; rc=$?; fi
  [ "$rc" = 0 ] || { session_trouble "dosedesk.exe ended with exit code $rc, not 0"; return 1; }
}

# wait_window [SECONDS] : the main window shows (default within 30 s)
wait_window() {
  if [ "$SESSION_SETUP" = measured ]; then
    wait_until 10 app_is_exe || { session_trouble "dosedesk.exe did not start"; return 1; }
  fi
  drv wait-window "${1:-30}" >/dev/null || { session_trouble "the main window did not show within ${1:-30} s"; return 1; }
}

# make_tall : the window with the diary group (the Diary button). 635 px at
# 2 px per dialog unit; the sizes follow the font's own mapping (Wine's
# System font maps 1.875 px down), so tall is anything past 500.
make_tall() {
  drv click "$IDC_DIARY_TOGGLE" >/dev/null
  wait_until 10 window_is_tall || { session_trouble "the window did not turn tall: $(drv rect)"; return 1; }
}
window_is_tall() { [ "$(drv rect | awk '{ print $4 }')" -gt 500 ]; }

# choose_diary NAME new|existing : NAME on drive I:, through the file dialog
choose_diary() {
  drv click "$IDC_DIARY_CHOOSE" >/dev/null
  drv file-dialog 10 "I:\\$1" >/dev/null || { session_trouble "the file dialog did not come"; return 1; }
  if [ "$2" = new ]; then
    local box; box="$(drv box-answer 10 yes)" || { session_trouble "no question before creating $1"; return 1; }
    case "$box" in *reate*) ;; *) session_trouble "unexpected box before creating the file: $box"; return 1 ;; esac
  fi
  # The OK is posted: wait for the dialog to go and the choice to be made
  # (for a file chosen again the fields show the same texts before and after).
  drv wait-no-dialog 10 >/dev/null || { session_trouble "the file dialog did not close"; return 1; }
  drv wait-text 10 "$IDC_DIARY_PATH" "I:\\$1" >/dev/null ||
    { session_trouble "control $IDC_DIARY_PATH does not show \"I:\\$1\" (shows \"$(drv text "$IDC_DIARY_PATH")\")"; return 1; }
}

shot() { # shot NAME : screenshot into the session folder; prints its path
  local f="$S_DIR/$1.png"
  screenshot "$DISPLAY" "$f"
  printf '%s\n' "$f"
}

# ---------------------------------------------------------------- failing
# Two ways to fail, named for what follows: fail_and_stop reports what was
# seen and ends the case (the end-to-end cases: later steps build on this
# one); fail_and_count counts the failure, keeps a screenshot and goes on
# (a run of independent checks on one session, such as tests/e2e/bad_data).

# check_or_stop WHAT CMD... : CMD must succeed, or the case ends
check_or_stop() { local what="$1"; shift; WHY=""; "$@" || fail_and_stop "$what${WHY:+: $WHY}"; }

# check_and_count NAME CMD... : one verdict; CMD explains a failure in WHY
CHECKS_PASSED=0; CHECKS_FAILED=0; CHECK_FAILURES=()
check_and_count() {
  local name="$1"; shift
  WHY=""
  if "$@"; then count_pass "$name"; else fail_and_count "$name" "$WHY"; fi
}
count_pass() { CHECKS_PASSED=$((CHECKS_PASSED + 1)); echo "PASS $1"; }
fail_and_count() { # fail_and_count NAME WHY
  CHECKS_FAILED=$((CHECKS_FAILED + 1)); CHECK_FAILURES+=("$1: $2"); echo "FAIL $1: $2"
  [ -n "${DISPLAY:-}" ] && [ -n "$S_DIR" ] && screenshot "$DISPLAY" "$S_DIR/fail-$CHECKS_FAILED.png" &&
    echo "  screenshot $S_DIR/fail-$CHECKS_FAILED.png"
}

# fail_and_stop WHY : prints what was seen (the captured commands, the
# windows, a message box, the control texts, a screenshot, the logs' tails)
# and ends the case.
fail_and_stop() {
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
    for f in "$S_DIR"/*.devsim.log; do
      [ -f "$f" ] && { echo "--- $(basename "$f") (tail)"; tail -15 "$f" | sed 's/^/    /'; }
    done
    if [ -s "$S_DIR/app.out" ]; then echo "--- dosedesk.exe output (tail)"; tail -15 "$S_DIR/app.out" | sed 's/^/    /'; fi
    echo "--- case folder: $S_DIR"
  } >&2
  exit 1
}

# ---------------------------------------------------------------- what the program wrote
# From the strace of a case: the command texts written so far, one per
# line, in order; and the files the wineserver opened.
events() { [ -f "$APP_LOG" ] && awk -f "$SESSION_HERE/strace.awk" "$APP_LOG"; }
cmds() { events | awk -F'\t' '$1 == "CMD" || $1 == "BAD" { print ($1 == "BAD" ? "BAD:" : "") $2 }'; }
# opens_of PATTERN : files whose opened path (as the wineserver saw it) matches
opens_of() { [ -f "$SERVER_LOG" ] && awk -f "$SESSION_HERE/strace.awk" "$SERVER_LOG" | awk -F'\t' '$1 == "OPEN" { print $2 "\t" $3 }' | grep -E -- "$1"; }

# ---------------------------------------------------------------- host-side figures
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }  # utime + stime, clock ticks
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
thread_count() { awk '/^Threads:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
fd_count() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }

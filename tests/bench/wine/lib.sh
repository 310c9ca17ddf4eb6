# Shared by the Wine benchmarks (tests/bench/wine/*) and the whole-program
# robustness tests (tests/e2e/crash_consistency, tests/e2e/bad_data).
#
# A "session" is one private world: a copy of the base prefix, its own
# wineserver (started by us, so its pid is known), an Xvfb on a display of
# :100..:139, drive folders, the native devsim and dosedesk.exe. Sessions run
# side by side; each ends only the processes it started, by pid.
#
#   HB_WORK=DIR   work folder (default /tmp/h-bench-<script name>)
#   HB_WIN=DIR    folder with dosedesk.exe and e2edriver.exe (default build/win64)
#   HB_DEVSIM=F   native devsim (default build/native/devsim)
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib" && pwd)/common.sh"
source "$ROOT/scripts/lib/wine.sh"
source "$ROOT/tests/wine/ids.sh"
source "$ROOT/tests/e2e/diary_text.sh"
set +e +u

HB_WIN="${HB_WIN:-$ROOT/build/win64}"
HB_DEVSIM="${HB_DEVSIM:-$ROOT/build/native/devsim}"
HB_DISPLAYS=(100 139)
case "$HB_WIN" in /*) ;; *) HB_WIN="$PWD/$HB_WIN" ;; esac
case "$HB_DEVSIM" in /*) ;; *) HB_DEVSIM="$PWD/$HB_DEVSIM" ;; esac

# hb_ensure_built : the Windows programs (with a driver that knows the
# commands these scripts use) and the native devsim.
hb_ensure_built() {
  ensure_packages "${WINE_PACKAGES[@]}" || return 1
  local stale=0
  [ -x "$HB_WIN/dosedesk.exe" ] && [ -f "$HB_WIN/e2edriver.exe" ] || stale=1
  [ "$stale" = 0 ] && [ "$ROOT/tools/e2e/driver.cpp" -nt "$HB_WIN/e2edriver.exe" ] && stale=1
  if [ "$stale" = 1 ]; then
    if [ "$HB_WIN" = "$ROOT/build/win64" ]; then
      log "building the Windows programs"
      build_preset win64 dosedesk e2edriver >/dev/null || return 1
    else
      log "$HB_WIN lacks the programs or has an old e2edriver.exe"; return 1
    fi
  fi
  if [ ! -x "$HB_DEVSIM" ]; then
    if [ "$HB_DEVSIM" = "$ROOT/build/native/devsim" ]; then
      log "building the native devsim"
      build_preset native devsim >/dev/null || return 1
    else
      log "missing $HB_DEVSIM"; return 1
    fi
  fi
}

# hb_base_prefix DIR : the prefix every session copies (made once per run).
hb_base_prefix() {
  HB_BASE="$1"
  wine_make_prefix "$HB_BASE" || return 1
  wine_stop "$HB_BASE"
}

# ---------------------------------------------------------------- session
S_DIR=""; S_PREFIX=""; S_SERVER_PID=""; S_SIM_PIDS=(); APP_PID=""

# hb_session_begin DIR LETTER... : prefix copy with LETTER: mapped to
# DIR/drive-LETTER each, X display, wineserver; exports the environment every
# wine call of the session needs. The drives are mapped before the prefix's
# services start: its mount manager reads the drive types only then.
hb_session_begin() {
  S_DIR="$1"; shift
  rm -rf "$S_DIR"; mkdir -p "$S_DIR"
  S_PREFIX="$S_DIR/prefix"
  wine_copy_prefix "$HB_BASE" "$S_PREFIX" || { echo "prefix copy failed"; return 1; }
  local l
  for l in "$@"; do wine_map_drive "$S_PREFIX" "$l" "$S_DIR/drive-${l,,}" >/dev/null; done
  xvfb_start "${HB_DISPLAYS[0]}" "${HB_DISPLAYS[1]}" || return 1
  export DISPLAY="$XVFB_DISPLAY"
  wine_env "$S_PREFIX"
  wineserver -f -p >/dev/null 2>&1 &
  S_SERVER_PID=$!
  wait_until 30 hb_drv windows >/dev/null || { echo "the prefix does not start"; return 1; }
}

hb_session_end() {
  [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null && kill -9 "$APP_PID" 2>/dev/null
  [ -n "$S_PREFIX" ] && wine_stop "$S_PREFIX"
  [ -n "$S_SERVER_PID" ] && { kill "$S_SERVER_PID" 2>/dev/null; wait "$S_SERVER_PID" 2>/dev/null; }
  local p
  for p in "${S_SIM_PIDS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  S_SIM_PIDS=()
  xvfb_stop
}

hb_drv() { wine_driver "$HB_WIN/e2edriver.exe" "${S_DIR:-/tmp}/driver.err" "$@"; }

# hb_drive LETTER : the folder of a drive mapped by hb_session_begin
hb_drive() { printf '%s\n' "$S_DIR/drive-${1,,}"; }

# hb_sim FOLDER ARGS... : the native devsim on FOLDER; its log is FOLDER.log.
hb_sim() {
  local folder="$1"; shift
  "$HB_DEVSIM" --log "$folder.log" "$@" "$folder" > "$folder.out" 2>&1 &
  S_SIM_PIDS+=($!)
  SIM_PID=$!
  wait_until 10 test -s "$folder/DATA.TXT" || { echo "devsim did not write $folder/DATA.TXT"; return 1; }
}
hb_stop_sim() { kill "$1" 2>/dev/null; wait "$1" 2>/dev/null; }

# hb_app : dosedesk.exe in the background. The wine launcher execs the
# loader, so APP_PID is the host process that runs dosedesk.exe.
hb_app() {
  local dir; dir="$S_DIR"
  (cd "$dir" && exec wine "$HB_WIN/dosedesk.exe" >> "$dir/app.out" 2>&1) &
  APP_PID=$!
}
hb_app_is_exe() { tr '\0' ' ' < "/proc/$APP_PID/cmdline" 2>/dev/null | grep -q 'dosedesk\.exe'; }
hb_wait_window() {
  wait_until 10 hb_app_is_exe || return 1
  hb_drv wait-window "${1:-30}" >/dev/null
}
hb_app_alive() { kill -0 "$APP_PID" 2>/dev/null; }
hb_wait_app_gone() { wait_until "${1:-15}" pid_gone "$APP_PID"; wait "$APP_PID" 2>/dev/null; }

# hb_cpu_ticks PID : utime + stime of the process, in clock ticks
hb_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }
hb_rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
hb_threads() { awk '/^Threads:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
hb_fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }

# hb_choose_diary NAME new|existing : through the file dialog, on drive I:
hb_choose_diary() {
  hb_drv click "$IDC_DIARY_CHOOSE" >/dev/null || return 1
  hb_drv file-dialog 10 "I:\\$1" >/dev/null || { echo "no file dialog"; return 1; }
  if [ "$2" = new ]; then
    hb_drv box-answer 10 yes >/dev/null || { echo "no question before creating $1"; return 1; }
  fi
  hb_drv wait-text 10 "$IDC_DIARY_PATH" "I:\\$1" >/dev/null || { echo "path field does not show I:\\$1"; return 1; }
}

# hb_tall : the window with the diary group
hb_tall() {
  hb_drv click "$IDC_DIARY_TOGGLE" >/dev/null
  wait_until 5 hb_is_tall
}
hb_is_tall() { [ "$(hb_drv rect | awk '{ print $4 }')" -gt 500 ]; }

# ---------------------------------------------------------------- diary shape

# hb_check_diary FILE : the diary is one whole document: header and header
# row, then device-title rows and whole record rows only, exactly one
# "</table>", the closing tags at the very end, records numbered 1..n.
# Sets DIARY_ROWS (n) and DIARY_WHY (why not, on failure).
hb_check_diary() {
  local f="$1" lang head size
  DIARY_ROWS=0; DIARY_WHY=""
  [ -f "$f" ] || { DIARY_WHY="no file"; return 1; }
  size="$(stat -c %s "$f")"
  for lang in en ru; do
    head="$S_DIR/.head-$lang"
    [ -f "$head" ] || diary_empty_head "$lang" > "$head"
    cmp -s -n "$(stat -c %s "$head")" "$head" "$f" && break
    lang=""
  done
  [ -n "$lang" ] || { DIARY_WHY="does not begin with the header and header row"; return 1; }
  local hsize; hsize="$(stat -c %s "$S_DIR/.head-$lang")"
  [ "$(tail -c ${#DIARY_CLOSING} "$f")" = "$DIARY_CLOSING" ] ||
    { DIARY_WHY="does not end with $DIARY_CLOSING (ends: $(tail -c 60 "$f" | cat -v))"; return 1; }
  local tables; tables="$(LC_ALL=C grep -ao '</table>' "$f" | wc -l)"
  [ "$tables" = 1 ] || { DIARY_WHY="holds \"</table>\" $tables times"; return 1; }
  local body="$S_DIR/.body"
  # The rows between the header row and the closing tags, one per line; a
  # title row keeps its line end as \001.
  tail -c +"$((hsize + 1))" "$f" | head -c "$((size - hsize - ${#DIARY_CLOSING}))" |
    LC_ALL=C tr '\n' '\001' |
    LC_ALL=C sed -e 's/<tr align = center>/\n&/g' -e 's/<tr style="color: #FF0000">/\n&/g' \
      -e 's/<tr><td colspan = "8"><p>/\n&/g' | LC_ALL=C sed '1{/^$/d}' > "$body"
  local title_re='^<tr><td colspan = "8"><p>.*</p></td></tr>'$'\001''$'
  local cell='<td>[^<>]*</td>'
  local row_re='^<tr( align = center| style="color: #FF0000")><td>[0-9]+</td><td>[0-9]{2}\.[0-9]{2}\.[0-9]{4}</td><td>[0-9]{2}:[0-9]{2}:[0-9]{2}</td>'"($cell){3}(($cell){2})?"'</tr>$'
  local opener='<tr><td colspan = "8"><p>'
  [ "$(LC_ALL=C head -c ${#opener} "$body")" = "$opener" ] ||
    { DIARY_WHY="no device-title row after the header row"; return 1; }
  local bad; bad="$(LC_ALL=C grep -avE -e "$title_re" -e "$row_re" "$body" | head -3 | cut -c1-300 | cat -v)"
  [ -z "$bad" ] || { DIARY_WHY="not a whole row: $bad"; return 1; }
  local nums; nums="$(LC_ALL=C grep -aoE '^<tr( align = center| style="color: #FF0000")><td>[0-9]+</td>' "$body" |
    LC_ALL=C sed -E 's/.*<td>([0-9]+)<\/td>$/\1/')"
  DIARY_ROWS="$(printf '%s' "$nums" | grep -c .)"
  local want=""; [ "$DIARY_ROWS" -gt 0 ] && want="$(seq 1 "$DIARY_ROWS")"
  [ "$nums" = "$want" ] || { DIARY_WHY="record numbers not 1..$DIARY_ROWS: $(printf '%s' "$nums" | tr '\n' ' ' | cut -c1-200)"; return 1; }
  return 0
}

# hb_row_kinds FILE : normal/alarm of every record row, one per line
hb_row_kinds() {
  LC_ALL=C grep -aoE '<tr( align = center| style="color: #FF0000")>' "$1" |
    LC_ALL=C sed -e 's/<tr align = center>/normal/' -e 's/<tr style.*/alarm/'
}

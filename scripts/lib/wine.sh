# Wine, Xvfb and waiting helpers shared by tests/e2e/run and scripts/demo.
# Source after scripts/lib/common.sh. Everything here works on private state:
# a prefix of our own (never ~/.wine), an Xvfb of our own on a display number
# we locked, and only processes whose pid we recorded are ever ended.

# Debian's wine64 starts without its preloader unless this package is there.
# Without it the loader (a fixed-address program at 0x7d000000) gets its brk
# heap at a random place in the 1 GB above it, which now and then covers the
# page Wine must map at 0x7ffe0000 (the shared user data): that process then
# ends during its start-up with exit code 1, and with WINEDEBUG=-all without a
# word ("failed to map the shared user data: c0000018" otherwise). Under a
# test run that starts hundreds of Wine processes it hits a driver call, a
# service of the prefix or the program itself every few runs. The preloader
# reserves Wine's fixed ranges before anything else is mapped.
WINE_PACKAGES+=(wine64-preloader)

# Drive letters and their types, registered once in the base prefix. A letter
# without a dosdevices link is no drive at all, so a test maps only the
# letters it needs (symlink) and gets these types for free.
WINE_DRIVE_TYPES=(e:floppy f:hd g:floppy h:floppy i:hd)

wine_env() { # wine_env PREFIX : exports what every wine call of ours needs
  export WINEPREFIX="$1"
  export WINEDEBUG="${E2E_WINEDEBUG:--all}"
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
}

# wine_reg PREFIX KEY NAME VALUE [TYPE] : one value in the prefix's registry.
wine_reg() {
  local prefix="$1" key="$2" name="$3" value="$4" type="${5:-REG_SZ}"
  (wine_env "$prefix"; wine reg add "$key" /v "$name" /t "$type" /d "$value" /f >/dev/null 2>&1)
}

# wine_make_prefix DIR [desktop|nodesktop] : a fresh prefix with the
# settings every run wants: drive types, a font that stands in for Times New
# Roman, and (unless nodesktop) the virtual desktop, so that Wine draws window
# frames and captions itself without a window manager. Only once per run;
# tests copy it.
wine_make_prefix() {
  local dir="$1" desktop="${2:-desktop}"
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  (
    wine_env "$dir"
    wine wineboot -i >/dev/null 2>&1 || exit 1
    for d in "${WINE_DRIVE_TYPES[@]}"; do
      wine reg add 'HKLM\Software\Wine\Drives' /v "${d%%:*}:" /d "${d#*:}" /f >/dev/null 2>&1 || exit 1
    done
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Times New Roman' /d 'Liberation Serif' /f >/dev/null 2>&1 || exit 1
    if [ "$desktop" = desktop ]; then
      wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 || exit 1
      wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1 || exit 1
    fi
    # No sound device: the alarm sound is not heard under test, and the audio
    # back ends stay quiet instead of filling the logs.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1 || exit 1
    # No crash dialog: a crash must end the process so the test sees it.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || exit 1
    wineserver -w
  ) || { log "could not make the Wine prefix $dir"; return 1; }
  # Marlett draws the caption buttons; without it they read "0 1 r". It comes
  # with Wine's own fonts in Debian's fonts-wine, in /usr/share/wine/fonts,
  # which this Wine never scans, so the prefix's Fonts folder (which it does)
  # links it. Only Marlett: Wine's System and MS Sans Serif would replace the
  # dialog's font with one without Cyrillic ("Рус" read "III") and change
  # the dialog's size.
  ln -sfn /usr/share/wine/fonts/marlett.ttf "$dir/drive_c/windows/Fonts/marlett.ttf"
  # Drop the links wineboot may have made to host folders; tests add their own.
  find "$dir/dosdevices" -maxdepth 1 -type l ! -name 'c:' ! -name 'z:' ! -name 'com*' -delete
  touch "$dir/.e2e-ready"
}

# wine_copy_prefix BASE DEST : a private copy for one test. The big program
# files are hard links (Wine never writes them); everything small, the
# registry among it, is a real copy so that nothing leaks back into BASE.
wine_copy_prefix() {
  local base="$1" dest="$2"
  rm -rf "$dest"
  cp -al "$base" "$dest"
  (cd "$dest" && find . -type f \( -size -256k -o -name '*.reg' \) -print0 |
    while IFS= read -r -d '' f; do cp --remove-destination -p "$base/$f" "$f"; done)
}

# wine_map_drive PREFIX LETTER FOLDER [floppy|hd] : LETTER: shows FOLDER.
# Without a type the base prefix's type of that letter holds; with one that
# differs, the registry is changed (before the prefix's wineserver runs).
wine_map_drive() {
  local prefix="$1" letter="${2,,}" folder="$3" type="${4:-}"
  letter="${letter%:}"
  mkdir -p "$folder"
  ln -sfn "$(cd "$folder" && pwd)" "$prefix/dosdevices/$letter:"
  if [ -n "$type" ]; then
    local have=""
    for d in "${WINE_DRIVE_TYPES[@]}"; do [ "${d%%:*}" = "$letter" ] && have="${d#*:}"; done
    if [ "$have" != "$type" ]; then
      (wine_env "$prefix"; wine reg add 'HKLM\Software\Wine\Drives' /v "$letter:" /d "$type" /f >/dev/null 2>&1; wineserver -w)
    fi
  fi
}

# wine_stop PREFIX : ends the prefix's wineserver and every Wine process of
# that prefix (and only of that prefix).
wine_stop() {
  [ -d "$1" ] || return 0
  (wine_env "$1"; wineserver -k 2>/dev/null; wineserver -w 2>/dev/null) || true
}

# ---------------------------------------------------------------- Xvfb
# xvfb_start [FIRST LAST] : a private X server on the first free display
# number; sets XVFB_DISPLAY (":N") and XVFB_PID. A display number counts as
# ours only when we hold its lock file and our server started on it.
XVFB_PID=""
XVFB_DISPLAY=""
XVFB_LOCK=""
xvfb_start() {
  local first="${1:-60}" last="${2:-99}" n
  for ((n = first; n <= last; n++)); do
    local lock="/tmp/dosedesk-e2e-display-$n.lock"
    # X's own lock says someone has the display; ours says one of our runs is
    # starting on it.
    [ -e "/tmp/.X$n-lock" ] && continue
    [ -e "/tmp/.X11-unix/X$n" ] && continue
    if ! (set -o noclobber; echo $$ > "$lock") 2>/dev/null; then
      # A stale lock of a run that is gone can be taken over.
      local owner; owner="$(cat "$lock" 2>/dev/null || true)"
      if [ -n "$owner" ] && kill -0 "$owner" 2>/dev/null; then continue; fi
      echo $$ > "$lock"
    fi
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    local pid=$!
    if wait_until 10 xvfb_ready "$n" "$pid"; then
      XVFB_PID="$pid"; XVFB_DISPLAY=":$n"; XVFB_LOCK="$lock"
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -f "$lock"
  done
  log "no free X display in :$first..:$last"
  return 1
}
xvfb_ready() { # xvfb_ready N PID : the server runs and answers
  kill -0 "$2" 2>/dev/null || return 2
  [ -e "/tmp/.X11-unix/X$1" ] && DISPLAY=":$1" xdpyinfo >/dev/null 2>&1
}
xvfb_stop() {
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  [ -n "$XVFB_LOCK" ] && rm -f "$XVFB_LOCK"
  XVFB_PID=""; XVFB_DISPLAY=""; XVFB_LOCK=""
}

# wine_driver EXE NOTES ARGS... : the Windows-side test driver EXE with ARGS;
# prints its output and returns its exit code, its messages appended to the
# file NOTES. A Wine process can end during its start-up, silently and with
# exit code 1, before the driver's main ran (seen without Wine's preloader,
# see the top of this file). The driver marks its start on stderr, so such a
# start is told apart from a sub-command that ran and failed, and only such a
# start is repeated, twice at most, each repeat noted in NOTES.
wine_driver() {
  local exe="$1" notes="$2"; shift 2
  local out rc try err="$notes.err.$BASHPID"
  for try in 1 2 3; do
    # (written so that scripts under set -e get the exit code, not an exit)
    rc=0
    out="$(E2E_DRIVER_MARK=1 wine "$exe" "$@" 2>"$err")" || rc=$?
    grep -vx 'e2edriver: started' "$err" >> "$notes" || true
    # (an older driver without the mark: output, its own message or success)
    grep -q '^e2edriver: ' "$err" && break
    [ -n "$out" ] || [ "$rc" = 0 ] && break
    printf '< %s the driver did not start (exit code %s, output "%s")%s\n' "$(date +%T.%N | cut -c1-12)" \
      "$rc" "$out" "$([ "$try" -lt 3 ] && echo '; starting it again')" >> "$notes"
  done
  rm -f "$err"
  [ -n "$out" ] && printf '%s\n' "$out"
  return $rc
}

# screenshot DISPLAY FILE : the whole screen as PNG.
screenshot() { DISPLAY="$1" import -window root "$2" >/dev/null 2>&1; }

# ---------------------------------------------------------------- waiting
# wait_until SECONDS CMD... : runs CMD every 0.1 s until it succeeds; fails
# once the deadline has passed (or at once when CMD returns 2: hopeless).
wait_until() {
  local seconds="$1"; shift
  local deadline=$(( $(date +%s%N) + seconds * 1000000000 )) rc
  while :; do
    "$@" && return 0
    rc=$?
    [ "$rc" = 2 ] && return 1
    [ "$(date +%s%N)" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}

# pid_gone PID : the process has ended
pid_gone() { ! kill -0 "$1" 2>/dev/null; }

# file_has FILE PATTERN : grep -q with a missing file counting as no match
file_has() { [ -f "$1" ] && grep -qa -- "$2" "$1"; }

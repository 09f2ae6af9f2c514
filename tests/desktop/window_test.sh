#!/usr/bin/env bash
# The desktop window under a virtual X server of its own: it appears and shows the first page of
# a fresh data directory, remembers its size, ends its backend when it closes (and through the
# backend's watchdog when it is killed), shows the error of a backend that cannot start and
# starts it again with the restart button, and offers to restore the newest backup when the
# backend refuses a damaged ledger. Port file folders never outlive the window.
#
# Usage: window_test.sh path/to/zentavo
set -euo pipefail

window_exe=$1
work=$(mktemp -d /tmp/zentavo-window-test-XXXXXX)
xvfb_pid=""
window_pid=""

cleanup() {
  [ -n "$window_pid" ] && kill -KILL "$window_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FEHLER: $*" >&2
  [ -f "$work/status" ] && { echo "--- Statuszeilen des Fensters:" >&2; cat "$work/status" >&2; }
  [ -f "$work/window.err" ] && { echo "--- Fehlerausgabe des Fensters (Ende):" >&2; tail -n 40 "$work/window.err" >&2; }
  exit 1
}

# Waits until `test_command` succeeds, at most `seconds`.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || fail "nach ${seconds}s nicht eingetreten: $what"
    sleep 0.1
  done
}

status_has() { grep -qxF -- "$1" "$work/status" 2>/dev/null; }
status_has_prefix() { grep -q -- "^$1" "$work/status" 2>/dev/null; }
process_gone() { ! kill -0 "$1" 2>/dev/null; }
no_port_folders() { [ -z "$(ls -A "$TMPDIR")" ]; }

# The backend the window started: its child process named zentavo-backend.
backend_of() {
  local stat line comm fields
  for stat in /proc/[0-9]*/stat; do
    read -r line <"$stat" 2>/dev/null || continue
    comm=${line#*(}
    comm=${comm%%)*}
    read -r -a fields <<<"${line##*) }"  # state, parent pid, ...
    if [ "$comm" = "zentavo-backend" ] && [ "${fields[1]}" = "$1" ]; then
      echo "${line%% *}"
      return 0
    fi
  done
  return 1
}

start_window() {
  : >"$work/status"
  "$window_exe" >>"$work/window.out" 2>>"$work/window.err" &
  window_pid=$!
}

# Asks the window to close as its close button does and waits for its clean end.
close_window() {
  kill -TERM "$window_pid"
  local status=0
  wait "$window_pid" || status=$?
  window_pid=""
  [ "$status" -eq 0 ] || fail "das Fenster endete mit Status $status"
  status_has "closed" || fail "das Fenster hat sich nicht geordnet geschlossen"
}

# A virtual X server on a display number that nobody uses (-displayfd lets it choose).
Xvfb -displayfd 9 -screen 0 1600x1200x24 -nolisten tcp 9>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
wait_for 20 "Xvfb läuft" test -s "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$work/home" "$work/config/zentavo" "$work/share" "$work/cache" "$work/run" "$work/tmp"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"
export ZENTAVO_WINDOW_STATUS_FILE="$work/status"
unset ZENTAVO_DATA_DIR ZENTAVO_DB ZENTAVO_PORT_FILE ZENTAVO_PARENT_WATCH LOG_DIR
# Software rendering: the X server has no GPU, and no accessibility bus runs here.
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1

echo "1. Erster Start auf dem Standard-Datenverzeichnis, gemerkte Fenstergröße"
printf '[window]\nwidth=900\nheight=700\nmaximized=false\n' >"$XDG_CONFIG_HOME/zentavo/window.ini"
start_window
wait_for 60 "Backend bereit" status_has_prefix "ready http://127\.0\.0\.1:[0-9]*/$"
wait_for 60 "Einrichtungsseite geladen" status_has "title Einrichtung · Zentavo"
window_id=$(xdotool search --onlyvisible --name "^Einrichtung · Zentavo$" | head -n1)
[ -n "$window_id" ] || fail "kein sichtbares Fenster mit dem Seitentitel"
xdotool getwindowgeometry "$window_id" | grep -q "Geometry: 900x700" ||
  fail "Fenstergröße nicht übernommen: $(xdotool getwindowgeometry "$window_id")"
[ -f "$XDG_DATA_HOME/zentavo/zentavo.db" ] || fail "kein Ledger im Standard-Datenverzeichnis"

backend=$(backend_of "$window_pid") || fail "kein Backend als Kind des Fensters"
tr '\0' '\n' <"/proc/$backend/environ" | grep -qx "ZENTAVO_PARENT_WATCH=1" || fail "Backend ohne Watchdog gestartet"
port_file=$(tr '\0' '\n' <"/proc/$backend/environ" | sed -n 's/^ZENTAVO_PORT_FILE=//p')
case "$port_file" in "$TMPDIR"/zentavo-*/port) ;; *) fail "Port-Datei an unerwartetem Ort: $port_file" ;; esac
[ -f "$port_file" ] || fail "Port-Datei fehlt: $port_file"

xdotool windowsize --sync "$window_id" 1000 760
sleep 0.5
close_window
# Ended by the window itself before it exits, not a second later by the watchdog.
process_gone "$backend" || fail "Backend $backend läuft nach dem Schließen des Fensters weiter"
no_port_folders || fail "Ordner der Port-Datei nicht entfernt: $(ls -A "$TMPDIR")"
grep -qx "width=1000" "$XDG_CONFIG_HOME/zentavo/window.ini" && grep -qx "height=760" "$XDG_CONFIG_HOME/zentavo/window.ini" ||
  fail "Fenstergröße nicht gespeichert: $(cat "$XDG_CONFIG_HOME/zentavo/window.ini")"

echo "2. Ein Backend, das nicht starten kann, zeigt den Fehler; Neu starten nach der Behebung"
touch "$work/blockiert"
export ZENTAVO_DATA_DIR="$work/blockiert/daten"
start_window
wait_for 60 "Fehler angezeigt" status_has "error Das Backend konnte nicht starten (Exit-Status 1)."
grep -q "^log .*konnte nicht starten" "$work/status" || fail "Fehlermeldung des Backends nicht angezeigt"
xdotool search --onlyvisible --name "^Zentavo$" >/dev/null || fail "kein sichtbares Fenster mit dem Fehler"
no_port_folders || fail "Ordner der Port-Datei nach dem Fehler nicht entfernt"
rm "$work/blockiert"
: >"$work/status"
window_id=$(xdotool search --onlyvisible --name "^Zentavo$" | head -n1)
xdotool windowfocus --sync "$window_id"
xdotool key --window "$window_id" Return  # the restart button has the focus
wait_for 60 "Backend nach Neustart bereit" status_has_prefix "ready http://127\.0\.0\.1:[0-9]*/$"
status_has "loading" || fail "kein Ladebildschirm beim Neustart"
wait_for 60 "Seite nach Neustart geladen" status_has "title Einrichtung · Zentavo"
[ -f "$ZENTAVO_DATA_DIR/logs/desktop.log" ] || fail "kein Start-Protokoll im gewählten Datenverzeichnis"
backend=$(backend_of "$window_pid") || fail "kein Backend nach dem Neustart"
close_window
process_gone "$backend" || fail "Backend $backend läuft nach dem Schließen des Fensters weiter"
no_port_folders || fail "Ordner der Port-Datei nicht entfernt"

echo "3. Ein abgestürztes Fenster: der Watchdog beendet das Backend"
start_window
wait_for 60 "Backend bereit" status_has_prefix "ready http://127\.0\.0\.1:"
backend=$(backend_of "$window_pid") || fail "kein Backend als Kind des Fensters"
kill -KILL "$window_pid"
wait "$window_pid" 2>/dev/null || true
window_pid=""
wait_for 5 "Backend $backend nach dem Ende des Fensters beendet" process_gone "$backend"

echo "4. Eine beschädigte Datenbank: das Fenster bietet die Sicherung an und stellt sie wieder her"
# The start of step 3 backed up the ledger of step 2.
compgen -G "$ZENTAVO_DATA_DIR/backups/zentavo_*.db" >/dev/null || fail "keine Sicherung vom vorigen Start"
rm -f "$ZENTAVO_DATA_DIR/zentavo.db-wal" "$ZENTAVO_DATA_DIR/zentavo.db-shm"
rm -rf "$TMPDIR"/zentavo-*  # left by the killed window of step 3, which had no chance to remove it
head -c 8192 /dev/zero | tr '\0' 'x' >"$ZENTAVO_DATA_DIR/zentavo.db"
start_window
wait_for 60 "Fehler angezeigt" status_has "error Das Backend konnte nicht starten (Exit-Status 1)."
status_has "restore offered" || fail "keine Wiederherstellung angeboten"
grep -q -- "^log .*--restore-latest-backup" "$work/status" || fail "Start-Protokoll nennt die Wiederherstellung nicht"
: >"$work/status"
window_id=$(xdotool search --onlyvisible --name "^Zentavo$" | head -n1)
xdotool windowfocus --sync "$window_id"
xdotool key --window "$window_id" Return  # the restore button has the focus
wait_for 60 "Backend nach der Wiederherstellung bereit" status_has_prefix "ready http://127\.0\.0\.1:[0-9]*/$"
compgen -G "$ZENTAVO_DATA_DIR/zentavo.db.beschaedigt-*" >/dev/null || fail "beschädigte Datei nicht aufbewahrt"
backend=$(backend_of "$window_pid") || fail "kein Backend nach der Wiederherstellung"
close_window
process_gone "$backend" || fail "Backend $backend läuft nach dem Schließen des Fensters weiter"
no_port_folders || fail "Ordner der Port-Datei nicht entfernt"

echo "Fenstertest bestanden."

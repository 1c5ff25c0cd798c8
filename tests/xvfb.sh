# shellcheck shell=bash
# Sourced by the scripts that show windows to take pictures of them:
#   start_xvfb SCREEN FOLDER  starts an X server of its own, with one screen
#                             of SCREEN (WIDTHxHEIGHTxDEPTH), on a display
#                             that it picks itself (written to FOLDER/display),
#                             and exports DISPLAY;
#   stop_xvfb                 ends it, and waits until it has gone, its
#                             socket with it, and the sockets' folder
#                             (/tmp/.X11-unix) where start_xvfb made it.
xvfb_pid=
xvfb_made_socket_folder=
start_xvfb() {
  [ -e /tmp/.X11-unix ] || xvfb_made_socket_folder=1
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$2/display" </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$2/display" ] && break; sleep 0.1; done
  [ -s "$2/display" ] || { echo "Xvfb named no display within 10 s" >&2; return 1; }
  DISPLAY=:$(head -n 1 "$2/display")
  export DISPLAY
}
stop_xvfb() {
  [ -n "$xvfb_pid" ] || return 0
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
  # Only while empty: another X server may have come to use it meanwhile.
  [ -z "$xvfb_made_socket_folder" ] || rmdir /tmp/.X11-unix 2>/dev/null || true
  xvfb_made_socket_folder=
}

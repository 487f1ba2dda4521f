# Sourced: starts the program in a virtual X server of its own, with its
# settings in a directory of their own, and sets $work, $window and $DISPLAY;
# everything is stopped and removed when the calling script exits.
#   start_on_xvfb PROGRAM [ARGUMENT...]
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
stop_xvfb_app() {
  for pid in $app_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_xvfb_app EXIT

start_on_xvfb() {
  # A free display number is chosen by the server itself.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  DISPLAY=":$(head -n1 "$work/display")"
  export DISPLAY
  mkdir -p "$work/config" "$work/runtime"
  chmod 700 "$work/runtime"
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
    "$@" >"$work/app.log" 2>&1 &
  app_pid=$!
  window=$(timeout 20 xdotool search --sync --onlyvisible --name "^Тест Kestrelon 1.0\$" | head -n1) || {
    echo "the window did not appear" >&2; cat "$work/app.log" >&2; exit 1; }
}

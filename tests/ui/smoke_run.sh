#!/usr/bin/env bash
# A newcomer's first start: on a virtual display without a tray, dezovav opens its popover as a
# window with the empty state, and stops when told to.
set -euo pipefail
program=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A fresh user: no log grants, no settings, no keychain.
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/run
export DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/no-bus
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

"$program" --version | grep -Eq '^Rede [0-9.]+ \([0-9]+\)$'

xvfb-run -a -s "-screen 0 1280x800x24" bash -s "$program" "$scratch/window.txt" <<'SCRIPT'
set -euo pipefail
"$1" --write-window-texts="$2" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
if ! timeout 30 xdotool search --sync --onlyvisible --name '^Rede$' >/dev/null; then
  echo "smoke run: no window named Rede appeared" >&2
  exit 1
fi
for _ in $(seq 100); do [ -s "$2" ] && break; sleep 0.1; done
if ! grep -qx '还没有任务' "$2"; then
  echo "smoke run: the window does not show the empty state; it shows:" >&2
  cat "$2" >&2
  exit 1
fi
kill -0 "$pid"
kill -TERM "$pid"
wait "$pid" || true
SCRIPT
echo "smoke run: Rede started, showed its empty state and stopped"

#!/usr/bin/env bash
# Runs Calmtidebell on a simulated device and shows what happens as a
# timeline: the first launch, two days with the app closed, the relaunch, and
# the user answering two reminders.
#
#   ./run.sh                 a fresh device in a temporary directory
#   ./run.sh --device DIR    the device in DIR (made when missing)
#
# Installs what the build needs, builds the app and `sim`, then runs it all;
# it ends by itself with status 0, or non-zero with the reason.
set -euo pipefail
cd "$(dirname "$0")"

device=""
while [ $# -gt 0 ]; do
  case "$1" in
    --device) device=${2:?--device needs a directory}; shift 2 ;;
    --device=*) device=${1#--device=}; shift ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done

scripts/bootstrap
echo "Building Calmtidebell..."
build_log=$(mktemp)
if ! { cmake --preset default && cmake --build --preset default --target Calmtidebell sim; } \
    >"$build_log" 2>&1; then
  tail -n 40 "$build_log"; echo "run.sh: the build failed (log: $build_log)" >&2; exit 1
fi
rm -f "$build_log"

app=build/default/app/Calmtidebell
sim=build/default/platform/device/sim
if [ -z "$device" ]; then device=$(mktemp -d "${TMPDIR:-/tmp}/calmtidebell-device-XXXXXX"); fi
fresh=false
if [ ! -d "$device" ] || [ -z "$(ls -A "$device")" ]; then
  fresh=true
  "$sim" --device "$device" create >/dev/null
  "$sim" --device "$device" set timezone America/New_York >/dev/null
fi
# Installing the app puts its bundle into the device, as the phone would.
mkdir -p "$device/Calmtidebell.app"
cp -R build/default/app/Calmtidebell.app/. "$device/Calmtidebell.app/"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
# Runs the app for a few seconds and shows what it said, less the log prefix.
run_app() {
  local out
  out=$("$app" --device "$device" --run-for "${1:-3s}" 2>&1) || {
    echo "$out"; echo "run.sh: the app failed" >&2; exit 1; }
  # Only lines that begin with the app's own prefix: text it quotes (a title
  # pushed from outside) may hold the same words.
  grep -E '^\[js:[a-z]+\] \[Calmtidebell\] ' <<<"$out" |
    sed -E 's/^\[js:[a-z]+\] \[Calmtidebell\] /  /' || true
}
state() { "$sim" --device "$device" state; }
budget() {
  state | jq -r '[.pending[] | select(.identifier | startswith("__chimely_rolling__"))] as $r
    | "  pending: \(.pending | length) requests, \($r | length) of them rolling occurrences (budget 60, system limit 64)"'
}
# The identifier of the newest delivered notification whose title is $1.
delivered_id() {
  state | jq -r --arg t "$1" '[.delivered[] | select(.title == $t)] | last | .identifier // empty'
}

step "Device: $device ($($sim --device "$device" state | jq -r '.settings.timeZone + ", iOS " + .settings.systemVersion'))"
step "$($fresh && echo "First launch" || echo "Launch")"
run_app
budget

step "The app is closed. Two days pass; what the phone showed meanwhile:"
"$sim" --device "$device" advance 2d | sed 's/^/  /'

step "Relaunch: the window slides forward and is topped up"
run_app
budget

morning=$(delivered_id "Morning sit")
breathing=$(delivered_id "Breathing break")
if [ -z "$morning" ] || [ -z "$breathing" ]; then
  echo "run.sh: the reminders were not delivered as expected" >&2; state >&2; exit 1
fi
step "The user taps \"Morning sit\" and notes how \"Breathing break\" felt"
{ "$sim" --device "$device" tap "$breathing" note --text "Calmer than yesterday"
  "$sim" --device "$device" tap "$morning"; } | sed 's/^/  /'

step "Launch from the tap"
run_app
budget

step "Done. Look again with: $sim --device $device state"

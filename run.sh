#!/usr/bin/env bash
# Runs Calmtidebell on a simulated device and shows what happens as a
# timeline: the first launch, two days with the app closed, the user opening
# one reminder and answering another, and the launch from that tap.
#
#   ./run.sh                 a fresh device in a temporary directory
#   ./run.sh --device DIR    the device in DIR (a missing or empty DIR
#                            becomes a new device)
#
# Installs what the build needs, builds the app and `sim`, then runs it all;
# it ends by itself with status 0, or non-zero with the reason. Colours only
# on a terminal, and none with NO_COLOR set.
set -euo pipefail

# How long one launch may take to settle before run.sh gives up on it; a
# launch takes a second or two, several on a loaded machine.
launch_limit=120

usage() { sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; }
device=""
while [ $# -gt 0 ]; do
  case "$1" in
    --device) [ $# -ge 2 ] && [ -n "$2" ] || { echo "run.sh: --device needs a directory" >&2; exit 2; }
              device=$2; shift 2 ;;
    --device=?*) device=${1#--device=}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
done
# A relative DIR is the caller's, not the repository's.
if [ -n "$device" ]; then device=$(realpath -m -- "$device"); fi
cd "$(dirname "$0")"

if [ -t 1 ] && [ -z "${NO_COLOR:-}" ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold='' plain=''; fi
step() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
fail() { echo "run.sh: $*" >&2; exit 1; }

app=build/default/app/Calmtidebell
sim=build/default/platform/device/sim
app_pid=""
scratch=$(mktemp -d "${TMPDIR:-/tmp}/calmtidebell-run-XXXXXX")
cleanup() {
  if [ -n "$app_pid" ]; then kill -TERM "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

scripts/bootstrap

# The build says nothing for minutes the first time, so a line shows how far
# it has come: rewritten in place on a terminal, else every 30 seconds.
build_log="$scratch/build.log"
if [ -x "$app" ] && [ -x "$sim" ]; then
  echo "Building Calmtidebell and sim..."
else
  echo "Building Calmtidebell and sim (the first build takes a few minutes)..."
fi
# The same configuration as ./test.sh, so that neither rebuilds what the
# other built.
{ cmake --preset default -DCALM_WERROR=ON && cmake --build --preset default --target Calmtidebell sim; } \
  >"$build_log" 2>&1 &
build_pid=$!
started=$SECONDS
next_report=$((started + 30))
while kill -0 "$build_pid" 2>/dev/null; do
  sleep 1
  elapsed=$((SECONDS - started))
  done_so_far=$(grep -o '^\[[0-9]*/[0-9]*\]' "$build_log" | tail -n 1 || true)
  progress="  building ${done_so_far:-(configuring)}, $((elapsed / 60))m $((elapsed % 60))s so far"
  if [ -t 1 ]; then
    printf '\r%s ' "$progress"
  elif [ "$SECONDS" -ge "$next_report" ]; then
    echo "$progress"
    next_report=$((SECONDS + 30))
  fi
done
if [ -t 1 ] && [ $((SECONDS - started)) -ge 1 ]; then printf '\r\033[K'; fi
if ! wait "$build_pid"; then
  tail -n 40 "$build_log"
  cp "$build_log" "${TMPDIR:-/tmp}/calmtidebell-build.log"
  fail "the build failed (log: ${TMPDIR:-/tmp}/calmtidebell-build.log)"
fi

# The device: a new one in a missing or empty directory; an existing device
# as it is; anything else is refused by `sim` (it is someone's directory).
if [ -z "$device" ]; then device=$(mktemp -d "${TMPDIR:-/tmp}/calmtidebell-device-XXXXXX"); fi
fresh=false
if [ ! -e "$device" ] || { [ -d "$device" ] && [ -z "$(ls -A "$device")" ]; }; then fresh=true; fi
if ! created=$("$sim" --device "$device" create 2>&1); then fail "${created#sim: }"; fi
if $fresh; then "$sim" --device "$device" set timezone America/New_York >/dev/null; fi
# Installing the app puts its bundle into the device, as the phone would.
mkdir -p "$device/Calmtidebell.app"
cp -R build/default/app/Calmtidebell.app/. "$device/Calmtidebell.app/"

state() { "$sim" --device "$device" state; }
pending() {
  state | jq -r '[.pending[] | select(.identifier | startswith("__chimely_rolling__"))] as $r
    | "\(.pending | length) requests, \($r | length) of them rolling occurrences"'
}
# The identifier of the newest delivered notification whose title is $1.
delivered_id() {
  state | jq -r --arg t "$1" '[.delivered[] | select(.title == $t)] | last | .identifier // empty'
}

# Runs the app until its launch has settled (the sample app's last line says
# so), shows what the app said, and ends it as the system does.
launch() {
  local log="$scratch/launch.log" settled=false status=0
  "$app" --device "$device" >"$log" 2>&1 &
  app_pid=$!
  local deadline=$((SECONDS + launch_limit))
  local last_line='^\[js:[a-z]+\] \[Calmtidebell\] (reminders kept|something went wrong):'
  while kill -0 "$app_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ] &&
        ! grep -qE "$last_line" "$log" 2>/dev/null; do
    sleep 0.1
  done
  if grep -qE "$last_line" "$log" 2>/dev/null; then settled=true; fi
  kill -TERM "$app_pid" 2>/dev/null || true
  wait "$app_pid" || status=$?
  app_pid=""
  # SIGTERM ends the app in order, with status 143 (128 + the signal).
  if ! $settled || [ "$status" -ne 143 ]; then
    cat "$log" 2>/dev/null || true
    if $settled; then fail "the app ended with status $status"; fi
    if [ "$SECONDS" -ge "$deadline" ]; then fail "the app's launch did not settle within ${launch_limit}s"; fi
    fail "the app ended (status $status) before its launch settled"
  fi
  # Only lines that begin with the app's own prefix: text it quotes (a title
  # pushed from outside) may hold the same words.
  local own='^\[js:[a-z]+\] \[Calmtidebell\] '
  grep -E "$own" "$log" | sed -E "s/$own/  /" || true
  if grep -qE "${own}something went wrong:" "$log"; then fail "the app's launch went wrong"; fi
}

zone=$(state | jq -r .settings.timeZone)
step "$($fresh && echo "A new device" || echo "The device") at $device (time zone $zone)"
step "$($fresh && echo "First launch" || echo "Launch")"
launch
echo "  pending: $(pending) (budget 60, system limit 64)"

step "The app is closed; two days pass"
"$sim" --device "$device" advance 2d >/dev/null
before=$(state | jq -r '.pending | length')
echo "  the phone showed $(state | jq -r '.delivered | length') notifications meanwhile"
echo "  pending: $(pending): the window ran down"

morning=$(delivered_id "Morning sit")
breathing=$(delivered_id "Breathing break")
if [ -n "$morning" ] && [ -n "$breathing" ]; then
  "$sim" --device "$device" tap "$breathing" note --text "Calmer than yesterday" >/dev/null
  "$sim" --device "$device" tap "$morning" >/dev/null
  step "The user notes how \"Breathing break\" felt, then opens \"Morning sit\": the app launches"
else
  step "Relaunch (the phone showed no reminders to open)"
fi
launch
echo "  pending: $(pending): topped up from $before"

step "Done. Look again with: $PWD/$sim --device $device state"

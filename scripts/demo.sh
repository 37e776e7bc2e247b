#!/usr/bin/env bash
# The main job: installs the tree into a local prefix, then two host
# applications (separate processes) start the agent on demand, register for
# events and exchange a few. Each line shows when it happened.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc 2>/dev/null || echo 2)"

prefix="$PWD/out/demo"
rm -rf "$prefix"
cmake --install build --prefix "$prefix" >/dev/null

scene=$(mktemp -d)
cleanup() {
    # Our listeners, by pid. The agent quits by itself at its next idle check.
    if [ -n "${listeners:-}" ]; then kill $listeners 2>/dev/null || true; fi
    rm -rf "$scene"
}
trap cleanup EXIT

export OSTREL_HOME="$prefix"
export OSTREL_RUNTIME_DIR="$scene/run"
export XDG_DATA_HOME="$scene/data"
export OSTREL_IDLE_CHECK_SECONDS=2
mkdir -p "$OSTREL_RUNTIME_DIR"
ctl="$prefix/bin/ostrelctl"

start=$(date +%s%N)
stamp() { printf '[%6d ms] ' $(( ($(date +%s%N) - start) / 1000000 )); }
say() { stamp; echo "$*"; }

say "no agent is running: $(ls "$OSTREL_RUNTIME_DIR" | wc -l) files in the runtime folder"

# Two host applications register for events; the first call starts the agent.
for app in alpha beta; do
    ( "$ctl" listen --service "app.$app" --count 2 --timeout 20 | while read -r line; do
          stamp; echo "app.$app received $line"; done ) &
    listeners="${listeners:-} $!"
done

# Wait until both listeners' sessions exist at the agent (bounded).
for _ in $(seq 1 100); do
    [ -S "$OSTREL_RUNTIME_DIR/com.talvo.kta.ctrl-ZV7-$(id -un)" ] && break
    sleep 0.05
done
say "agent started on demand: $(ls "$OSTREL_RUNTIME_DIR")"
sleep 0.5

say "app.alpha sends demo.greeting"
"$ctl" send demo.greeting --service app.alpha --app app.alpha --extension ext.chat --data "hello from alpha"
say "app.beta sends demo.reply"
"$ctl" send demo.reply --service app.beta --app app.beta --data "hello back from beta"

wait $listeners
listeners=""
say "both applications got both events"

# With no client connected the agent quits at its next idle check.
for _ in $(seq 1 200); do
    [ -S "$OSTREL_RUNTIME_DIR/com.talvo.kta.ctrl-ZV7-$(id -un)" ] || break
    sleep 0.05
done
if [ -S "$OSTREL_RUNTIME_DIR/com.talvo.kta.ctrl-ZV7-$(id -un)" ]; then
    say "the agent is still running"
    exit 1
fi
say "the agent quit by itself once idle"

#!/usr/bin/env bash
# The main job: installs the tree into a local prefix, then two host
# applications (separate processes) start the agent on demand, register for
# events and exchange a few. Each line shows when it happened.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
# The same configuration as scripts/test.sh, which then builds only the tests
# and benchmarks on top; the scene needs the installed programs alone.
cmake --preset default -DOSTREL_WERROR=ON >/dev/null
cmake --build --preset default -j"$(nproc 2>/dev/null || echo 2)" --target deliverables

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

# The scene's agent logs at INFO, so that the scene can tell when the
# listeners' sessions exist.
sed -i 's|<kqentry key="loglevel"><kqint>1</kqint></kqentry>|<kqentry key="loglevel"><kqint>3</kqint></kqentry>|' \
    "$prefix/configuration/StartupOptions.xml"
log="$XDG_DATA_HOME/Talvo/Ostrel4/logs/Ostrel_native.log"
pipe="$OSTREL_RUNTIME_DIR/com.talvo.kta.ctrl-ZV7-$(id -un)"
lock="$OSTREL_RUNTIME_DIR/com.talvo.kta.ZVServiceManager.4-$(id -un).lock"

start=$(date +%s%N)
stamp() { printf '[%6d ms] ' $(( ($(date +%s%N) - start) / 1000000 )); }
say() { stamp; echo "$*"; }
# Waits up to five seconds for a condition.
await() { for _ in $(seq 1 100); do if eval "$1"; then return 0; fi; sleep 0.05; done; return 1; }

say "no agent is running ($(ls "$OSTREL_RUNTIME_DIR" | wc -l) files in the runtime folder)"

# Two host applications register for events; the first call starts the agent.
for app in alpha beta; do
    ( "$ctl" listen --service "app.$app" --count 2 --timeout 30 | while read -r line; do
          stamp; echo "app.$app received $line"; done ) &
    listeners="${listeners:-} $!"
done

await '[ -S "$pipe" ]' || { say "the agent did not start"; exit 1; }
say "the agent was started on demand (pid $(cat "$lock"))"
await '[ "$(grep -c "Updating EventQueue(" "$log" 2>/dev/null)" -ge 2 ]' \
    || { say "the listeners did not reach the agent"; exit 1; }
say "both applications are listening"

say "app.alpha sends demo.greeting"
"$ctl" send demo.greeting --service app.alpha --app app.alpha --extension ext.chat --data "hello from alpha"
say "app.beta sends demo.reply"
"$ctl" send demo.reply --service app.beta --app app.beta --data "hello back from beta"

wait $listeners
listeners=""
say "both applications got both events and stopped listening"

# The application bridge: the installed controller knows the applications by
# their desktop entries; the scene writes one into its own data folder.
mkdir -p "$XDG_DATA_HOME/applications"
cat > "$XDG_DATA_HOME/applications/org.example.DemoNotes.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Demo Notes
Exec=/bin/cat %F
ENTRY
say "app.alpha asks the bridge where org.example.DemoNotes.desktop is installed"
answer=$("$ctl" apps path org.example.DemoNotes.desktop --json --service app.alpha)
say "the bridge answered $answer"

# The agent would quit by itself at its first idle check after its last
# client has gone (a long poll in progress may keep it up to a minute).
# The scene stops the agent it started, by the pid in its lock file; on
# SIGTERM the agent shuts down as cleanly as when idle.
agent=$(cat "$lock")
kill "$agent"
await '! kill -0 "$agent" 2>/dev/null' && say "the agent (pid $agent) has stopped"
say "the agent logged $(grep -c ' : INFO ' "$log") INFO lines"

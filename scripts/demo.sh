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
config="$prefix/configuration/StartupOptions.xml"
cp "$config" "$scene/StartupOptions.xml.installed"
cleanup() {
    # The installed tree keeps its own configuration for trying it by hand:
    # the scene's key and log level go with the scene.
    cp "$scene/StartupOptions.xml.installed" "$config" 2>/dev/null || true
    # Our listeners, by pid. The agent quits by itself at its next idle check.
    if [ -n "${listeners:-}" ]; then kill $listeners 2>/dev/null || true; fi
    # The scene's web server, by pid.
    if [ -n "${web_pid:-}" ]; then kill "$web_pid" 2>/dev/null || true; wait "$web_pid" 2>/dev/null || true; fi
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
# The scene's publisher signs its update channel with a key made on the spot;
# the agent trusts that key only ("updatepublickeys").
mkdir -p "$scene/keys"
minisign -G -W -p "$scene/keys/channel.pub" -s "$scene/keys/channel.key" >/dev/null
public_key=$(sed -n 2p "$scene/keys/channel.pub")
sed -i "s|<kqentry key=\"loglevel\">|<kqentry key=\"updatepublickeys\"><kqstring>$public_key</kqstring></kqentry><kqentry key=\"loglevel\">|" \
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

# The main job: updates. A real web server (nginx, with its own configuration
# in the scene's folder, on a free port of 127.0.0.1) publishes an update
# manifest, an extension and a runtime ("Kestrum"); the agent checks, installs
# both, and a second check finds everything current.
web="$scene/web"
mkdir -p "$web/htdocs/ext" "$web/htdocs/kestrum" "$web/temp" "$scene/build/notes/merx" "$scene/build/kestrum/bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$web/nginx.conf" <<CONF
daemon off;
master_process off;
pid $web/nginx.pid;
error_log $web/error.log warn;
events { worker_connections 64; }
http {
  access_log $web/access.log;
  client_body_temp_path $web/temp/body;
  proxy_temp_path $web/temp/proxy;
  fastcgi_temp_path $web/temp/fastcgi;
  uwsgi_temp_path $web/temp/uwsgi;
  scgi_temp_path $web/temp/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $web/htdocs; }
}
CONF
/usr/sbin/nginx -p "$web" -e "$web/error.log" -c "$web/nginx.conf" &
web_pid=$!
await "python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", $port), 1)' 2>/dev/null" \
    || { say "nginx did not start"; cat "$web/error.log"; exit 1; }
say "nginx (pid $web_pid) serves the updates on http://127.0.0.1:$port"

cat > "$scene/build/notes/merx/manifest.xml" <<'XML'
<Manifest><ExtensionManifest ExtensionBundleId="com.example.notes" ExtensionBundleVersion="1.2.0"/></Manifest>
XML
echo 'console.log("notes 1.2.0");' > "$scene/build/notes/main.js"
cat > "$scene/build/kestrum/KestrumManifest.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<KestrumManifest Version="1.0"><Kestrum KestrumVersion="5.1.0"><Release>bin/kestrum.so</Release><Debug>bin/kestrum-debug.so</Debug></Kestrum></KestrumManifest>
XML
head -c 200000 /dev/urandom > "$scene/build/kestrum/bin/kestrum.so"
head -c 300000 /dev/urandom > "$scene/build/kestrum/bin/kestrum-debug.so"
# The publisher's three commands: the manifest from the archives, its
# signature, the copy to the server.
mkdir -p "$scene/channel" "$web/htdocs/chan"
(cd "$scene/build" && zip -qr "$scene/channel/notes-1.2.0.zip" notes)
(cd "$scene/build/kestrum" && zip -qr "$scene/channel/kestrum-5.1.0.zip" .)
"$ctl" channel make --base-url "http://127.0.0.1:$port/chan" "$scene/channel" > "$scene/channel/manifest.xml"
minisign -S -s "$scene/keys/channel.key" -m "$scene/channel/manifest.xml" >/dev/null
cp "$scene/channel/"* "$web/htdocs/chan/"
say "published a signed channel: $(cd "$web/htdocs/chan" && echo *)"
sed 's/^/           /' "$web/htdocs/chan/manifest.xml"

url="http://127.0.0.1:$port/chan/manifest.xml"
etag_file="$scene/etag"
say "app.alpha asks the agent to check $url (no ETag yet; it is kept in $etag_file)"
"$ctl" check-updates --url "$url" --etag-compare "$etag_file" --etag-save "$etag_file" --service app.alpha \
    | sed 's/^/           /'
etag=$(cat "$etag_file")
say "installed files:"
(cd "$XDG_DATA_HOME/Talvo/Ostrel4" && find extensions Kestrum -type f | sort | sed 's/^/           /')
say "the runtime's local manifest names the new runtime:"
sed 's/^/           /' "$XDG_DATA_HOME/Talvo/Ostrel4/Kestrum/KestrumManifest.xml"; echo

say "app.alpha checks again with ETag $etag"
"$ctl" check-updates --url "$url" --etag-compare "$etag_file" --etag-save "$etag_file" --service app.alpha \
    | sed 's/^/           /'
say "the server saw $(grep -c '"GET /chan/manifest.xml ' "$web/access.log") manifest download(s) and $(grep -c '"HEAD ' "$web/access.log") HEAD requests"

say "someone changes the published manifest after it was signed (a second runtime offer)"
sed -i 's|</Available>|  <Kestrum KestrumVersion="9.9.9" URL="http://127.0.0.1:'"$port"'/evil.zip" sha256="00"/>\n  </Available>|' \
    "$web/htdocs/chan/manifest.xml"
set +e
"$ctl" check-updates --url "$url" --etag-compare "$etag_file" --service app.alpha | sed 's/^/           /'
code=${PIPESTATUS[0]}
set -e
say "check-updates exited $code: nothing was installed, the ETag to retry with is kept"
kill "$web_pid"; wait "$web_pid" 2>/dev/null || true; web_pid=""
say "nginx has stopped"

# The agent would quit by itself at its first idle check after its last
# client has gone (a long poll in progress may keep it up to a minute).
# The scene stops the agent it started, by the pid in its lock file; on
# SIGTERM the agent shuts down as cleanly as when idle.
agent=$(cat "$lock")
kill "$agent"
await '! kill -0 "$agent" 2>/dev/null' && say "the agent (pid $agent) has stopped"
say "the agent logged $(grep -c ' : INFO ' "$log") INFO lines"

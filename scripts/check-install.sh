#!/usr/bin/env bash
# Checks an installed tree, wherever it was put (cmake --install, or a .deb
# unpacked with dpkg -x), from the outside:
#   - the programs, library, header, configuration and units are there;
#   - the library exports the C interface and nothing else;
#   - a host application in C builds against it through pkg-config and
#     exchanges an event through the installed agent, started on demand;
#   - the agent started by systemd-socket-activate answers the first call
#     and leaves the socket file at exit (agent/tests/SocketActivationTest
#     follows it through several starts).
#
#   scripts/check-install.sh --tree DIR --prefix PREFIX [--units DIR] [--pkgconfig DIR]
#     --tree       where the install prefix's files are now
#     --prefix     the prefix the tree was built for (written into its files)
#     --units      the systemd user units (default: TREE/lib/systemd/user)
#     --pkgconfig  the pkg-config file's folder (default: TREE/lib/pkgconfig)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

tree="" prefix="" units="" pcdir=""
while [ $# -gt 0 ]; do
    case "$1" in
        --tree) tree=$2; shift 2 ;;
        --prefix) prefix=$2; shift 2 ;;
        --units) units=$2; shift 2 ;;
        --pkgconfig) pcdir=$2; shift 2 ;;
        *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
done
[ -n "$tree" ] && [ -n "$prefix" ] || { echo "usage: $0 --tree DIR --prefix PREFIX [--units DIR] [--pkgconfig DIR]" >&2; exit 2; }
tree=$(cd "$tree" && pwd)
units=${units:-$tree/lib/systemd/user}
pcdir=${pcdir:-$tree/lib/pkgconfig}

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d)
started=()
cleanup() {
    # Our agents and activators, by pid.
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# --- files ---
for file in bin/ostrel bin/ostrelctl; do
    [ -x "$tree/$file" ] && pass "$file" || fail "$file is missing or not executable"
done
for file in lib/libostrel-launcher.so lib/libostrel-update.so include/ostrel/launcher.h configuration/StartupOptions.xml; do
    [ -f "$tree/$file" ] && pass "$file" || fail "$file is missing"
done
for dir in extensions Kestrum; do
    [ -d "$tree/$dir" ] && pass "$dir/" || fail "$dir/ is missing"
done
[ -f "$pcdir/ostrel-launcher.pc" ] && pass "ostrel-launcher.pc in $pcdir" || fail "no ostrel-launcher.pc in $pcdir"

# --- units ---
socket_unit="$units/ostrel.socket" service_unit="$units/ostrel.service"
if [ -f "$socket_unit" ] && [ -f "$service_unit" ]; then
    grep -qx 'ListenStream=%t/com.talvo.kta.ctrl-ZV7-%u' "$socket_unit" && pass "ostrel.socket listens on the control pipe" \
        || fail "ostrel.socket does not listen on %t/com.talvo.kta.ctrl-ZV7-%u"
    grep -qx "ExecStart=$prefix/bin/ostrel" "$service_unit" && pass "ostrel.service starts $prefix/bin/ostrel" \
        || fail "ostrel.service does not start $prefix/bin/ostrel"
else
    fail "no ostrel.socket and ostrel.service in $units"
fi

# --- exports: the functions of launcher.h, nothing else ---
exported=$(nm -D --defined-only "$tree/lib/libostrel-launcher.so" | awk '$2 == "T" { print $3 }' | sort)
declared=$(grep -oE '^[A-Za-z][A-Za-z0-9_* ]*[ *]([A-Za-z0-9_]+)\(' "$tree/include/ostrel/launcher.h" \
    | sed -E 's/.*[ *]([A-Za-z0-9_]+)\($/\1/' | sort -u)
if [ -n "$exported" ] && [ "$exported" = "$declared" ]; then
    pass "the library exports the $(echo "$exported" | wc -l) functions of launcher.h"
else
    fail "exports differ from launcher.h: $(diff <(echo "$declared") <(echo "$exported") | grep '^[<>]' | tr '\n' ' ')"
fi

# --- a host application built through pkg-config ---
export PKG_CONFIG_PATH="$pcdir"
flags=$(pkg-config --define-variable=prefix="$tree" --cflags --libs ostrel-launcher) || flags=""
# A sanitizer build's library wants its runtime loaded first: so does the program.
sanitizers=$(readelf -d "$tree/lib/libostrel-launcher.so" | sed -n 's/.*Shared library: \[lib\(asan\|ubsan\|tsan\)\.so.*/\1/p' \
    | sed 's/^asan$/address/; s/^ubsan$/undefined/; s/^tsan$/thread/' | paste -sd, -)
[ -z "$sanitizers" ] || flags="$flags -fsanitize=$sanitizers"
if [ -n "$flags" ] && cc -o "$work/host" "$source_dir/launcher/examples/host_example.c" $flags -lpthread 2>"$work/cc.log"; then
    pass "a C host application builds with pkg-config ($flags)"
else
    fail "the host application does not build: $(cat "$work/cc.log" 2>/dev/null)"
fi

# Each run has its own runtime and data folders and a quick idle check.
scene() {
    local name=$1
    mkdir -p "$work/$name/run" "$work/$name/data"
    export OSTREL_RUNTIME_DIR="$work/$name/run" XDG_RUNTIME_DIR="$work/$name/run"
    export XDG_DATA_HOME="$work/$name/data" HOME="$work/$name" OSTREL_IDLE_CHECK_SECONDS=2
    pipe="$OSTREL_RUNTIME_DIR/com.talvo.kta.ctrl-ZV7-$(id -un)"
    lock="$OSTREL_RUNTIME_DIR/com.talvo.kta.ZVServiceManager.4-$(id -un).lock"
}
await() { for _ in $(seq 1 200); do if eval "$1"; then return 0; fi; sleep 0.05; done; return 1; }

if [ -x "$work/host" ]; then
    scene on-demand
    # No library path: the program finds the library through the run path pkg-config gave it.
    if OSTREL_HOME="$tree" "$work/host" app.check "through the installed agent" 20 >"$work/host.log" 2>&1; then
        pass "the host application exchanged an event with the installed agent, started on demand"
    else
        fail "the host application got no event back: $(tail -n 3 "$work/host.log")"
    fi
    # A poll of the event queue may keep it up for a minute: stop it now.
    if [ -f "$lock" ]; then
        agent=$(cat "$lock")
        kill "$agent" 2>/dev/null || true
        await '! kill -0 "$agent" 2>/dev/null' || fail "the agent did not stop on SIGTERM"
    fi
fi

# --- socket activation, as the user's service manager does it ---
if command -v systemd-socket-activate >/dev/null; then
    scene activated
    activate() {
        systemd-socket-activate -E OSTREL_RUNTIME_DIR -E XDG_DATA_HOME -E HOME -E OSTREL_IDLE_CHECK_SECONDS \
            -l "$pipe" "$tree/bin/ostrel" >>"$work/activate.log" 2>&1 &
        started+=("$!")
        activator=$!
        await '[ -S "$pipe" ]'
    }
    activate
    # No program where the library would look: only the activated agent can answer.
    if OSTREL_HOME="$work/nowhere" "$tree/bin/ostrelctl" ping >"$work/ping.log" 2>&1; then
        pass "the socket-activated agent answered the first call"
    else
        fail "no answer from the socket-activated agent: $(cat "$work/ping.log")"
    fi
    if await '! kill -0 "$activator" 2>/dev/null'; then
        [ -S "$pipe" ] && pass "the socket file outlives the agent" || fail "the agent removed the socket file"
    else
        fail "the socket-activated agent did not quit when idle"
    fi
else
    echo "note: systemd-socket-activate is missing (package systemd); socket activation not checked"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed for $tree" >&2
    exit 1
fi
echo "all checks passed for $tree"

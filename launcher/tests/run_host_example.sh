#!/usr/bin/env bash
# Two C host applications exchange events through an agent they start on
# demand, in an isolated tree, and call its service pipe. Usage: run_host_example.sh EXAMPLE AGENT CONFIG
set -euo pipefail
example=$1 agent=$2 config=$3
tree=$(mktemp -d)
lock="$tree/run/com.talvo.kta.ZVServiceManager.4-$(id -un).lock"
cleanup() {
    # The agent the examples started: its lock file names it.
    if [ -s "$lock" ]; then kill "$(cat "$lock")" 2>/dev/null || true; fi
    rm -rf "$tree"
}
trap cleanup EXIT
mkdir -p "$tree/home/bin" "$tree/home/configuration" "$tree/run"
cp "$agent" "$tree/home/bin/ostrel"
cp "$config" "$tree/home/configuration/"
export OSTREL_HOME="$tree/home" OSTREL_RUNTIME_DIR="$tree/run" XDG_DATA_HOME="$tree/data"
"$example" app.first "hello from first" 30 > "$tree/first.out" 2>/dev/null &
first=$!
"$example" app.second "hello from second" 30 > "$tree/second.out" 2>/dev/null
wait $first
cat "$tree/first.out" "$tree/second.out"
grep -q "app.first received: type=example.greeting appid=app.first data=hello from first" "$tree/first.out"
grep -q "app.second received: type=example.greeting appid=app.second data=hello from second" "$tree/second.out"
# The agent also answers on the service pipe.
version='<?xml version="1.0" encoding="UTF-8"?><genericResponse status="ok"> <product>Ostrel</product> <version>'
grep -qF "app.first version: $version" "$tree/first.out"
grep -qF "app.second version: $version" "$tree/second.out"
grep -q "app.first echo 1: hello from first" "$tree/first.out"
grep -q "app.second echo 1: hello from second" "$tree/second.out"

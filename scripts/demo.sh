#!/usr/bin/env bash
# The main job: two host applications start the agent on demand and exchange events.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
echo "The agent and the client library are not built yet: there is no scene to play." >&2
exit 1

# Shared by the root-only tests in this folder (sourced, not run).
# Makes throw-away accounts and runs commands as them; everything it made is
# undone by cleanup_test_users (the caller's EXIT trap calls it).

test_users=()

# make_test_user NAME HOME: a system account without login shell or password,
# its home made and owned by it.
make_test_user() {
    useradd --system --no-user-group --gid nogroup --home-dir "$2" --create-home --shell /usr/sbin/nologin "$1" >/dev/null
    test_users+=("$1")
}

# as_user NAME COMMAND...: COMMAND with the account's ids and groups and a
# clean environment besides what the caller passes with env.
as_user() {
    local name=$1; shift
    setpriv --reuid="$name" --regid=nogroup --init-groups --reset-env -- "$@"
}

# kill_pids PID...: ends processes this test started, by pid.
kill_pids() {
    local pid
    for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
}

cleanup_test_users() {
    local name
    for name in "${test_users[@]}"; do userdel "$name" 2>/dev/null || true; done
}

# agent_pid LOCKFILE: the pid written into an agent's instance lock, if any.
agent_pid() {
    [ -f "$1" ] && tr -dc '0-9' <"$1" || true
}

# wait_gone PID: true once the process is gone (up to 20 s).
wait_gone() {
    local i
    for i in $(seq 200); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

# require_root_and_private_net SCRIPT ARGS...: skips (77) when not root; runs
# the script again in a network namespace of its own, so the agents' quit
# notification (abstract sockets) reaches only this test's agents.
require_root_and_private_net() {
    if [ "$(id -u)" != 0 ]; then
        echo "SKIPPED: needs root (makes accounts, installs into /); run the suite as root to include it"
        exit 77
    fi
    if [ -z "${OSTREL_TEST_PRIVATE_NET:-}" ]; then
        if ! unshare --net true 2>/dev/null; then
            echo "SKIPPED: cannot make a network namespace: the quit notification would reach every agent on this machine"
            exit 77
        fi
        OSTREL_TEST_PRIVATE_NET=1 exec unshare --net "$@"
    fi
}

# A test's account of its checks: each passes or fails with a line; the
# test exits non-zero when any failed.
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

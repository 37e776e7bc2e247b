#!/usr/bin/env bash
# Two real accounts on one machine (root only): each gets its own agent and
# reaches only that one; a client pointed at the other's socket is refused
# both ways, also when the socket file is opened to everyone; events never
# cross; the installer hook hands the support folder to SUDO_UID's user and
# to nobody else. Removes its accounts and agents whatever happens.
#   packaging/tests/two_users_test.sh CMAKE BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/test-users.sh"
require_root_and_private_net "$0" "$@"
cmake=$1 build=$2

work=$(mktemp -d)
chmod 755 "$work"
agents=()
cleanup() {
    kill_pids "${agents[@]}"
    cleanup_test_users
    rm -rf "$work"
}
trap cleanup EXIT

# An install tree both accounts can read (the build tree may not be).
tree="$work/tree"
"$cmake" --install "$build" --prefix "$tree" >/dev/null
chmod -R a+rX "$tree"

users=(ostrela$$ ostrelb$$)
declare -A home run
for name in "${users[@]}"; do
    home[$name]="$work/$name"
    run[$name]="$work/run-$name"
    make_test_user "$name" "${home[$name]}"
    mkdir -p "${run[$name]}"
    chown "$name" "${run[$name]}"
    chmod 700 "${run[$name]}"
done
a=${users[0]} b=${users[1]}

# ctl USER RUNTIME_DIR ARGS...: ostrelctl of USER, looking for agents in RUNTIME_DIR.
ctl() {
    local name=$1 dir=$2; shift 2
    as_user "$name" env HOME="${home[$name]}" OSTREL_HOME="$tree" OSTREL_RUNTIME_DIR="$dir" \
        OSTREL_IDLE_CHECK_SECONDS=600 "$tree/bin/ostrelctl" "$@"
}
pid_of() { agent_pid "${run[$1]}/com.talvo.kta.ZVServiceManager.4-$1.lock"; }

# --- an agent each ---
for name in "$a" "$b"; do
    check "$name's first call starts an agent" ctl "$name" "${run[$name]}" ping
    pid=$(pid_of "$name")
    [ -n "$pid" ] && agents+=("$pid")
    check "$name's agent runs as $name" test "$(stat -c %U "/proc/$pid" 2>/dev/null)" = "$name"
    ctl "$name" "${run[$name]}" status --json >"$work/status-$name" 2>&1 || true
    check "$name's client reaches $name's agent (pid $pid)" grep -q "\"pid\":$pid[,}]" "$work/status-$name"
done
check "two agents, not one" test "$(pid_of "$a")" != "$(pid_of "$b")"

# --- the other's socket ---
# The other user's socket, reached under one's own name: a link in a folder
# of one's own.
for pair in "$a $b" "$b $a"; do
    read -r self other <<<"$pair"
    mkdir -p "$work/borrowed-$self"
    chown "$self" "$work/borrowed-$self"
    ln -sf "${run[$other]}/com.talvo.kta.ctrl-ZV7-$other" "$work/borrowed-$self/com.talvo.kta.ctrl-ZV7-$self"
    # The runtime folders are private: the file system refuses first.
    chmod 711 "${run[$other]}"
    if ctl "$self" "$work/borrowed-$self" status >"$work/refused-$self" 2>&1; then
        fail "$self's client talked to $other's agent: $(cat "$work/refused-$self")"
    else
        check "$self's client is refused at $other's socket: $(tr '\n' ' ' <"$work/refused-$self")" \
            grep -qi "permission denied\|another user" "$work/refused-$self"
    fi
    # With the socket file opened to everyone, the agents' own checks refuse.
    chmod 666 "${run[$other]}/com.talvo.kta.ctrl-ZV7-$other"
    if ctl "$self" "$work/borrowed-$self" status >"$work/refused-open-$self" 2>&1; then
        fail "$self's client talked to $other's agent through an open socket: $(cat "$work/refused-open-$self")"
    else
        check "$self's client refuses $other's agent: $(tr '\n' ' ' <"$work/refused-open-$self")" \
            grep -q "served by another user" "$work/refused-open-$self"
    fi
    chmod 600 "${run[$other]}/com.talvo.kta.ctrl-ZV7-$other"
    chmod 700 "${run[$other]}"
done

# --- events stay with their user ---
for name in "$a" "$b"; do
    ctl "$name" "${run[$name]}" listen --count 1 --timeout 15 >"$work/heard-$name" 2>&1 &
    echo $! >"$work/listener-$name"
done
sleep 1 # The listeners register before anything is sent.
check "$a sends an event" ctl "$a" "${run[$a]}" send demo.private --app two-users --data "only-for-$a"
wait "$(cat "$work/listener-$a")" || true
check "$a's listener hears it" grep -q "only-for-$a" "$work/heard-$a"
wait "$(cat "$work/listener-$b")" || true
check "$b's listener does not" bash -c "! grep -q 'only-for-$a' '$work/heard-$b'"

# --- the installer hook hands a support folder to SUDO_UID's user only ---
if [ -n "$(loginctl show-seat seat0 -p ActiveSession --value 2>/dev/null || true)" ]; then
    echo "note: a session is active on seat0: the console user is not this test's to choose; hook part not run"
else
    for name in "$a" "$b"; do
        support="${home[$name]}/.local/share/Talvo/Ostrel4"
        mkdir -p "$support/made-by-root"
        touch "$support/made-by-root/file"
        chown -R root "$support"
    done
    env SUDO_UID="$(id -u "$a")" HOME=/root "$tree/bin/ostrel-installhook" reinstall postpayload \
        --library "$tree/lib/libostrel-installhook.so" >"$work/hook.log" 2>&1 \
        || fail "the hook program: $(cat "$work/hook.log")"
    support_a="${home[$a]}/.local/share/Talvo/Ostrel4"
    support_b="${home[$b]}/.local/share/Talvo/Ostrel4"
    check "the hook names $a as the console user" grep -q "^ostrel-installhook: Logged in userid ($(id -u "$a"))$" "$work/hook.log"
    check "$a's support folder is $a's again" \
        test -z "$(find "$support_a" ! -user "$a")"
    check "$b's support folder is untouched" test -z "$(find "$support_b" ! -user root)"
    check "the hook never looked at $b's folder" bash -c "! grep -q '${home[$b]}' '$work/hook.log'"
fi

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"

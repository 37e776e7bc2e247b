#!/usr/bin/env bash
# The Debian package end to end, on this machine's own dpkg (root only):
# install, an agent started from the installed tree by an unprivileged user,
# an upgrade to a higher version (the old agent quits, the next call starts
# the new program), removal (no agent left, no file of the package left) and
# purge. Purges the package and removes its account whatever happens.
#   packaging/tests/package_test.sh
# The two packages come from scripts/package.sh (revisions 1 and 2), unless
# OSTREL_TEST_DEBS names two .deb files, lower version first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
source "$here/test-users.sh"
require_root_and_private_net "$0" "$@"

if dpkg-query -W -f='${Status}' ostrel 2>/dev/null | grep -q 'installed\|config-files'; then
    echo "SKIPPED: the package ostrel is on this machine already; it is not this test's to replace"
    exit 77
fi

prefix=/opt/talvo/ostrel4
work=$(mktemp -d)
chmod 755 "$work"
user=ostrelpkg$$
home="$work/home"
run="$work/run"
agents=()
installed=0
cleanup() {
    kill_pids "${agents[@]}"
    [ "$installed" = 0 ] || dpkg --purge ostrel >/dev/null 2>&1 || true
    cleanup_test_users
    rm -rf "$work"
}
trap cleanup EXIT

# --- the two packages ---
if [ -n "${OSTREL_TEST_DEBS:-}" ]; then
    read -r old_deb new_deb <<<"$OSTREL_TEST_DEBS"
else
    for revision in 1 2; do
        OSTREL_DEB_REVISION=$revision "$source_dir/scripts/package.sh" >"$work/package-$revision.log" 2>&1 \
            || { cat "$work/package-$revision.log" >&2; echo "FAILED: scripts/package.sh" >&2; exit 1; }
        cp "$source_dir"/out/package/*.deb "$work/"
    done
    old_deb=$(ls "$work"/ostrel_*-1_*.deb)
    new_deb=$(ls "$work"/ostrel_*-2_*.deb)
fi
dpkg --compare-versions "$(dpkg-deb -f "$new_deb" Version)" gt "$(dpkg-deb -f "$old_deb" Version)" \
    || { echo "FAILED: $new_deb is not newer than $old_deb" >&2; exit 1; }

make_test_user "$user" "$home"
mkdir -p "$run"
chown "$user" "$run"
chmod 700 "$run"
lock="$run/com.talvo.kta.ZVServiceManager.4-$user.lock"
log="$home/.local/share/Talvo/Ostrel4/logs/Ostrel_native.log"

# The user's client: the installed ostrelctl, which starts the installed agent.
client() {
    as_user "$user" env HOME="$home" OSTREL_RUNTIME_DIR="$run" OSTREL_IDLE_CHECK_SECONDS=600 "$prefix/bin/ostrelctl" "$@"
}
# INFO lines, so that the agent says why it quits (the file is replaced by
# every install of the package).
log_info() {
    sed -i 's|<kqentry key="loglevel"><kqint>[-0-9]*</kqint></kqentry>|<kqentry key="loglevel"><kqint>3</kqint></kqentry>|' \
        "$prefix/configuration/StartupOptions.xml"
}

# --- install ---
installed=1
dpkg -i "$old_deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i $old_deb"; exit 1; }
check "postinst ran the hook's post-payload install step" grep -q '^ostrel-installhook: In PostPayloadInstallProc$' "$work/install.log"
log_info
check "the user's first call starts the installed agent" client ping
first=$(agent_pid "$lock")
[ -n "$first" ] && agents+=("$first")
check "the agent runs as the user" test "$(stat -c %U "/proc/$first" 2>/dev/null)" = "$user"
check "the agent is the installed program" test "$(readlink "/proc/$first/exe" 2>/dev/null)" = "$prefix/bin/ostrel"

# --- upgrade ---
dpkg -i "$new_deb" >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log" >&2; fail "dpkg -i $new_deb"; }
check "the old prerm ran the hook's pre-payload reinstall step" grep -q '^ostrel-installhook: In PrePayloadReinstallProc$' "$work/upgrade.log"
check "postinst ran the hook's post-payload reinstall step" grep -q '^ostrel-installhook: In PostPayloadReinstallProc$' "$work/upgrade.log"
check "the old agent has quit" wait_gone "$first"
check "the old agent logged why it quit" grep -qE 'INFO  (Uninstall notification received|The calls in progress are done): quitting' "$log"
log_info
check "the next call starts an agent again" client ping
second=$(agent_pid "$lock")
[ -n "$second" ] && agents+=("$second")
check "it is a new process" test -n "$second" -a "$second" != "$first"
check "it runs the program now installed" test "$(readlink "/proc/$second/exe" 2>/dev/null)" = "$prefix/bin/ostrel"
check "the upgraded package is installed" test "$(dpkg-query -W -f='${Version}' ostrel)" = "$(dpkg-deb -f "$new_deb" Version)"

# --- remove, then purge ---
dpkg-query -L ostrel >"$work/files"
dpkg -r ostrel >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "dpkg -r ostrel"; }
check "prerm ran the hook's pre-payload uninstall step" grep -q '^ostrel-installhook: In PrePayloadUninstallProc$' "$work/remove.log"
check "no agent is left running" wait_gone "$second"
left=$(while read -r path; do [ -d "$path" ] || [ ! -e "$path" ] || echo "$path"; done <"$work/files")
check "no file of the package is left after remove${left:+: $left}" test -z "$left"
check "nothing is left under $prefix" test ! -e "$prefix"
check "dpkg keeps at most its record for purge" test "$(dpkg-query -W -f='${Status}' ostrel 2>/dev/null || echo gone)" != "install ok installed"
dpkg --purge ostrel >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge ostrel"; }
installed=0
check "purge leaves no record of the package" sh -c '! dpkg-query -W ostrel >/dev/null 2>&1 || [ -z "$(dpkg-query -W -f="\${Status}" ostrel | grep -v not-installed)" ]'
check "the user's own data stays (Debian never removes what is in homes)" test -d "$home/.local/share/Talvo/Ostrel4"

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"

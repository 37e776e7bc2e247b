// Launching, row by row: the argument vectors of the started processes as
// the kernel has them (/proc/<pid>/cmdline), and their working folders. The
// same rows are given to GLib's Gio (through python3-gi) where it is
// installed: where the Desktop Entry Specification leaves the outcome open
// Gio's is the expectation, and each row where this controller differs on
// purpose says why.

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "ControllerFixture.h"
#include "ExecLine.h"

using namespace ostrel::pellum;
using ostrel::pellum::test::TestFolder;
using ostrel::pellum::test::XdgControllerTest;

namespace {

using Words = std::vector<std::string>;
// The argument vectors of the started processes, in order; null when refused.
using Launches = std::optional<std::vector<Words>>;

// Also the default for Row::gio, which is read only for rows that set `differs`.
const Launches kRefused = std::nullopt;

// One launch case, run by both tests. SetUp writes `entry` to applications/<id>.desktop. `cmdLine`
// is the one string handed to LaunchApp, and it is split into words for Gio. `expected` holds one
// word vector per process; both tests compare after sorting, so the order of the processes does
// not matter.
struct Row {
    const char* id;
    std::string entry;   // after Type=Application and the names; $APP is the stand-in
    std::string cmdLine; // the words handed to LaunchApp
    Launches expected;   // $APP, $TERM (the terminal), $ENTRY (the entry's file), $DIR
    // True puts the terminals folder, with its x-terminal-emulator and xterm copies, on PATH for
    // this row's launch. Otherwise PATH holds only a path below m_bin, and the no-terminal row
    // expects refusal.
    bool terminalOnPath = false;
    std::string folder;  // the expected working folder; empty: the caller's
    // When `differs` is set, this takes the place of `expected` in the Gio comparison.
    Launches gio = kRefused;
    const char* differs = nullptr; // why Gio's outcome is another (then in `gio`)
};

// The availability check and the run both use this absolute interpreter path, not a python3 found
// on PATH.
const char* kPython = "/usr/bin/python3";

// Starts the rows' launches with Gio: one line per row on standard output,
// "refused" or the pids of the started processes.
const char* kGioScript = R"(
import os, sys
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
for line in open(sys.argv[1], encoding="utf-8", errors="surrogateescape").read().split("\n"):
    if not line:
        continue
    fields = line.split("\t")
    os.environ["PATH"] = fields[1]
    words = [w for w in fields[2:] if w]
    uris = [Gio.File.new_for_path(w).get_uri() if w.startswith("/") else w for w in words]
    pids = []
    try:
        info = Gio.DesktopAppInfo.new_from_filename(fields[0])
    except TypeError:
        info = None
    try:
        if info is None:
            raise GLib.Error("not loaded")
        info.launch_uris_as_manager(uris, None, GLib.SpawnFlags.SEARCH_PATH, None, None,
                                    lambda info, pid, data: pids.append(pid), None)
        print(" ".join(str(p) for p in pids) if pids else "none", flush=True)
    except GLib.Error:
        print("refused", flush=True)
)";

// Rows leave out the members they do not need.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
std::vector<Row> Rows()
{
    // Each `expected` is written { { {...}, ... } }: the outer braces build the optional, the next
    // ones the vector of processes, the innermost each process's words. For example, per-file
    // gives %f two files, so two processes are expected: { $APP, /tmp/a } and { $APP, /tmp/b }. In
    // literal-percent, %% becomes one % and the F after it stays literal, so the line has no file
    // code and /tmp/a is appended, as in no-code.
    return {
        // Item by item: field codes.
        { "icon-none", "Exec=$APP %i -caption %c %u", "/tmp/x", { { { "$APP", "-caption", "Werkzeug", "/tmp/x" } } } },
        { "icon", "Icon=my icon\nExec=$APP %i -caption %c %k %u", "/tmp/x",
            { { { "$APP", "--icon", "my icon", "-caption", "Werkzeug", "$ENTRY", "/tmp/x" } } } },
        // One process per file for %f and %u.
        { "per-file", "Exec=$APP %f", "/tmp/a /tmp/b", { { { "$APP", "/tmp/a" }, { "$APP", "/tmp/b" } } } },
        { "per-url", "Exec=$APP %u", "file:///tmp/a http://127.0.0.1/b",
            { { { "$APP", "/tmp/a" }, { "$APP", "http://127.0.0.1/b" } } } },
        { "list-in-word", "Exec=$APP --files=%F end", "/tmp/a /tmp/b", { { { "$APP", "--files=/tmp/a", "/tmp/b", "end" } } } },
        { "list-mid-word", "Exec=$APP x%Fy", "/tmp/a /tmp/b /tmp/c", { { { "$APP", "x/tmp/a", "/tmp/b", "/tmp/cy" } } } },
        { "no-code", "Exec=$APP --new", "/tmp/a /tmp/b", { { { "$APP", "--new", "/tmp/a" }, { "$APP", "--new", "/tmp/b" } } } },
        { "quoted-one", "Exec=$APP \"in %f quote\"", "\"/tmp/a b\"", { { { "$APP", "in '/tmp/a b' quote" } } } },
        { "quoted-list", "Exec=$APP \"%F\"", "/tmp/a \"/tmp/it's\"", { { { "$APP", "'/tmp/a' '/tmp/it'\\''s'" } } } },
        { "file-urls", "Exec=$APP %U", "file:///tmp/a%20b /tmp/plain", { { { "$APP", "/tmp/a b", "/tmp/plain" } } } },
        { "fragment", "Exec=$APP %u", "file:///tmp/x#frag", { { { "$APP", "file:///tmp/x#frag" } } } },
        { "latin1-name", "Exec=$APP %f", "file:///tmp/caf%E9.txt", { { { "$APP", "/tmp/caf\xe9.txt" } } } },
        { "literal-percent", "Exec=$APP 100%% pre%%Fpost", "/tmp/a", { { { "$APP", "100%", "pre%Fpost", "/tmp/a" } } } },
        { "empty-list", "Exec=$APP %F", "", { { { "$APP" } } } },
        { "empty-quoted-list", "Exec=$APP \"%F\" \"\"", "", { { { "$APP", "", "" } } } },
        // Where and how it runs.
        { "terminal", "Terminal=true\nExec=$APP a", "/tmp/q", { { { "$TERM", "-e", "$APP", "a", "/tmp/q" } } }, true },
        { "no-terminal", "Terminal=true\nExec=$APP a", "", kRefused },
        { "folder", "Path=$DIR\nExec=$APP", "", { { { "$APP" } } }, false, "$DIR" },
        { "missing-folder", "Path=/nonexistent/folder\nExec=$APP", "", kRefused },
        { "relative-folder", "Path=relative/folder\nExec=$APP", "", kRefused },
        { "file-as-program", "Exec=%f", "/tmp/a", kRefused },
        { "unterminated", "Exec=$APP \"open", "", kRefused },
        // Refused here, launched by Gio.
        { "unknown-code", "Exec=$APP %z end", "", kRefused, false, "", { { { "$APP", "end" } } },
            "an unknown field code makes the Exec line invalid: the entry is refused, not run without it" },
        { "lone-percent", "Exec=$APP x%", "", kRefused, false, "", { { { "$APP", "x%" } } },
            "a literal % is written %%; a lone one is an invalid field code" },
        { "two-file-codes", "Exec=$APP %u %f", "/tmp/a /tmp/b", kRefused, false, "", { { { "$APP", "/tmp/a", "/tmp/b" } } },
            "an Exec line may hold at most one of %f %u %F %U" },
        { "deprecated", "Exec=$APP %d end", "/tmp/a", { { { "$APP", "end", "/tmp/a" } } }, false, "", { { { "$APP", "/tmp", "end" } } },
            "deprecated field codes are removed and ignored, as desktop entries define them" },
        { "url-for-file", "Exec=$APP %f", "http://127.0.0.1/b", kRefused, false, "", { { { "$APP" } } },
            "an application that takes files is not run without the URL it was given" },
        { "url-in-list", "Exec=$APP %F", "http://127.0.0.1/b /tmp/a", kRefused, false, "", { { { "$APP", "/tmp/a" } } },
            "an application that takes files is not run without the URL it was given" },
        { "relative-file", "Exec=$APP %f", "rel/x", kRefused, false, "", { { { "$APP" } } },
            "a relative path is relative to the caller's folder, which is not known here" },
        { "other-host", "Exec=$APP %f", "file://elsewhere/tmp/x", kRefused, false, "", { { { "$APP", "/tmp/x" } } },
            "a file of another machine is not the local file of that path" },
    };
}
#pragma GCC diagnostic pop

class LaunchTableTest : public XdgControllerTest {
protected:
    void SetUp() override
    {
        // The base class's SetUp runs first, before its members m_app, m_data and m_bin are used
        // below.
        XdgControllerTest::SetUp();
        ::setenv("PELLUM_FIXTURE_PIDS", m_ours.Path().c_str(), 1);
        // With LANGUAGE, LC_ALL and LC_MESSAGES cleared, LANG alone picks German. That makes %c
        // expand to Name[de], so the icon rows expect "Werkzeug", not "Fixture".
        for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES" })
            ::unsetenv(name);
        ::setenv("LANG", "de_DE.UTF-8", 1);
        // Two executable copies of PELLUM_FIXTURE_APP carry the terminal names. The controller's
        // expectations fill $TERM with the x-terminal-emulator copy and the Gio expectations with
        // the xterm copy. owner_all makes them executable.
        for (const char* name : { "x-terminal-emulator", "xterm" }) {
            std::string terminal = m_terminals.Path() + "/" + name;
            std::filesystem::copy_file(PELLUM_FIXTURE_APP, terminal);
            std::filesystem::permissions(terminal, std::filesystem::perms::owner_all);
        }
        // PATH may be unset, and then an empty string is kept. Each row and TearDown restore this
        // value.
        m_savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        // Every row's entry is written before any launch, with the same header. Fill puts real
        // paths in place of $APP, $ENTRY and $DIR.
        for (const Row& row : Rows())
            m_data.Write(std::string("applications/") + row.id + ".desktop",
                Fill("[Desktop Entry]\nType=Application\nName=Fixture\nName[de]=Werkzeug\n" + row.entry + "\n", row.id, "$TERM"));
    }
    void TearDown() override
    {
        ::setenv("PATH", m_savedPath.c_str(), 1);
        ::unsetenv("PELLUM_FIXTURE_PIDS");
        ::unsetenv("LANG");
        XdgControllerTest::TearDown();
    }

    // The file SetUp wrote for the row: it is the %k value ($ENTRY) and the file Gio loads.
    std::string EntryFile(const char* id) const { return m_data.Path() + "/applications/" + id + ".desktop"; }
    // Replaces the names one after another. `terminalName` is appended to the terminals folder for
    // $TERM, and $DIR becomes m_bin's path.
    std::string Fill(std::string text, const char* id, const std::string& terminalName) const
    {
        const std::pair<std::string, std::string> names[] = {
            { "$APP", m_app },
            { "$TERM", m_terminals.Path() + "/" + terminalName },
            { "$ENTRY", EntryFile(id) },
            { "$DIR", m_bin.Path() },
        };
        for (const auto& [name, value] : names) {
            // The search resumes past the inserted value, so a name inside that value is not found
            // again. SetUp fills with terminalName "$TERM", which gives .../$TERM and would
            // otherwise be replaced without end.
            for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
                text.replace(at, name.size(), value);
        }
        return text;
    }
    Launches Fill(const Launches& launches, const char* id, const std::string& terminalName) const
    {
        // A refused expectation has nothing to fill and stays refused.
        if (!launches)
            return launches;
        std::vector<Words> filled;
        for (const Words& words : *launches) {
            Words one;
            for (const std::string& word : words)
                one.push_back(Fill(word, id, terminalName));
            filled.push_back(one);
        }
        return filled;
    }
    std::string SearchPath(const Row& row) const { return row.terminalOnPath ? m_terminals.Path() : m_bin.Path() + "/none"; }

    // What the processes are running with, read from /proc; each is ended.
    std::vector<Words> Collect(const std::vector<pid_t>& pids, const std::string& folder)
    {
        // Each cmdline is split at every NUL: "/a/app\0x\0" gives { "/a/app", "x" }. The working
        // folder is compared after canonical(), because /proc's cwd link is the resolved path.
        // `error` keeps read_symlink from throwing for a process that is already gone; that case
        // yields an empty path and a failed expectation.
        std::vector<Words> launched;
        for (pid_t pid : pids) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
            std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Words words;
            for (std::size_t start = 0; start < raw.size();) {
                std::size_t end = raw.find('\0', start);
                words.push_back(raw.substr(start, end - start));
                start = end + 1;
            }
            std::error_code error;
            EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error).string(),
                std::filesystem::canonical(folder).string())
                << words.front();
            ::kill(pid, SIGKILL);
            launched.push_back(words);
        }
        return launched;
    }
    // The stand-ins started since the last call, by the pid files they made.
    std::vector<pid_t> StartedSince(std::size_t expected)
    {
        std::vector<pid_t> pids;
        // Files still ending in .partial are neither counted nor read below.
        auto count = [&] {
            std::size_t files = 0;
            for (const auto& file : std::filesystem::directory_iterator(m_ours.Path()))
                files += file.path().extension() != ".partial";
            return files;
        };
        // Waits up to 500 polls of 10 ms, about 5 s. With `expected` 0 it does not wait at all,
        // and only the 100 ms pause applies, so a refused row that started something still shows
        // up as an extra pid.
        for (int i = 0; i < 500 && count() < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Whatever else was started has made its file by now too.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto& file : std::filesystem::directory_iterator(m_ours.Path())) {
            if (file.path().extension() == ".partial")
                continue;
            // The file's name is the pid. Removing the file means the next call sees only later
            // starts.
            pids.push_back(static_cast<pid_t>(std::stol(file.path().filename().string())));
            std::filesystem::remove(file.path());
        }
        // Numeric order, not launch order, which is why callers compare sorted word vectors.
        std::sort(pids.begin(), pids.end());
        return pids;
    }

    TestFolder m_ours;
    TestFolder m_terminals;
    std::string m_savedPath;
};

// Sorts the word vectors lexicographically, so two sets of launches compare equal whatever order
// the processes came in.
std::vector<Words> Sorted(std::vector<Words> launches)
{
    std::sort(launches.begin(), launches.end());
    return launches;
}

TEST_F(LaunchTableTest, EachRowStartsWhatItsExecLineAsksFor)
{
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.id);
        ::setenv("PATH", SearchPath(row).c_str(), 1);
        bool launched = m_controller->LaunchApp((std::string(row.id) + ".desktop").c_str(), false, row.cmdLine.c_str());
        ::setenv("PATH", m_savedPath.c_str(), 1);
        // The controller's expectations use the x-terminal-emulator copy for $TERM.
        Launches expected = Fill(row.expected, row.id, "x-terminal-emulator");
        // LaunchApp must return true exactly when processes are expected.
        EXPECT_EQ(launched, expected.has_value());
        // A refused row passes 0, so any process it started anyway appears as an extra entry in
        // `got`.
        std::vector<pid_t> pids = StartedSince(expected ? expected->size() : 0);
        // A row without a folder expects the test's own current folder; otherwise $DIR becomes
        // m_bin's path.
        std::string folder = row.folder.empty() ? std::filesystem::current_path().string() : Fill(row.folder, row.id, "");
        std::vector<Words> got = Collect(pids, folder);
        EXPECT_EQ(Sorted(got), Sorted(expected.value_or(std::vector<Words> {})));
    }
}

// Runs every row through kGioScript in one python run and checks the processes the same way. On
// rows that set `differs`, Gio's own outcome replaces `expected`.
TEST_F(LaunchTableTest, GioLaunchesTheSameRowsAlike)
{
    // Skipped when the interpreter is missing or cannot import Gio 2.0; the import's error output
    // is discarded.
    if (::access(kPython, X_OK) != 0
        || std::system((std::string(kPython) + " -c 'import gi; gi.require_version(\"Gio\", \"2.0\"); "
                                               "from gi.repository import Gio' 2>/dev/null")
                           .c_str())
            != 0)
        GTEST_SKIP() << "python3-gi with GLib's Gio is not installed: there is nothing to compare with";
    std::string script = m_bin.Write("launch.py", kGioScript);
    std::ostringstream rows;
    for (const Row& row : Rows()) {
        std::vector<std::string> words;
        // The command line is split with SplitWords, so both launchers get the same words. Each
        // line of the rows file is entry file, search path, then the words, separated by tabs.
        ASSERT_TRUE(SplitWords(row.cmdLine, words)) << row.id;
        rows << EntryFile(row.id) << "\t" << SearchPath(row);
        for (const std::string& word : words)
            rows << "\t" << word;
        rows << "\n";
    }
    std::string input = m_bin.Write("rows", rows.str());
    std::string output = m_bin.Path() + "/pids";
    TestFolder gioPids;
    // Processes started by Gio write their pid files into gioPids, apart from m_ours. The script
    // takes PATH for each row from the second field.
    std::string command = "PELLUM_FIXTURE_PIDS='" + gioPids.Path() + "' " + kPython + " '" + script + "' '" + input
        + "' >'" + output + "'";
    int status = std::system(command.c_str());
    // The script must exit 0. A row that Gio refuses only prints "refused" and does not fail the
    // run.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::ifstream answers(output);
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.id);
        std::string line;
        // The output must have one line per row, in row order; a short file stops the test.
        ASSERT_TRUE(std::getline(answers, line));
        std::vector<pid_t> pids;
        // "none" means Gio reported success but no process. That is an empty launch, not a
        // refusal.
        std::istringstream numbers(line == "refused" || line == "none" ? std::string() : line);
        for (long pid; numbers >> pid;)
            pids.push_back(static_cast<pid_t>(pid));
        std::string folder = row.folder.empty() ? std::filesystem::current_path().string() : Fill(row.folder, row.id, "");
        Launches got = line == "refused" ? kRefused : Launches(Collect(pids, folder));
        // The Gio expectations use the xterm copy for $TERM.
        Launches expected = Fill(row.differs ? row.gio : row.expected, row.id, "xterm");
        // A launch against a refusal is reported with the raw line. Words are compared only when
        // both sides launched.
        EXPECT_EQ(got.has_value(), expected.has_value()) << line;
        if (got && expected) {
            EXPECT_EQ(Sorted(*got), Sorted(*expected));
        }
    }
}

}

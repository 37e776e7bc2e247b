#pragma once
// Helpers shared by the foundation's tests.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kqfoundation/kqfoundation.h>

namespace kqtest {

// A pool around each test: autoreleased results live until the test ends.
class PoolTest : public ::testing::Test {
protected:
    kqfoundation::base::AutoReleasePoolScope m_pool;
};

// For tests that start servers of their own on 127.0.0.1: a TCP port nobody
// listened on a moment ago (std::runtime_error when none is found); whether
// something accepts connections on a port; whether child `pid` has exited
// (it is reaped then), without waiting.
std::uint16_t FreeLoopbackPort();
bool AcceptsOnLoopback(std::uint16_t port);
bool ChildExited(pid_t pid);

// A server program of a test's own, started and stopped by pid: `arguments`
// (the program first) with both output streams appended to `outputPath`.
// std::runtime_error when it cannot be started.
pid_t SpawnServer(const std::vector<std::string>& arguments, const std::string& outputPath);
// Waits (bounded) until the server accepts on `port`; false when it exited
// first or never did, and then it is stopped (`pid` becomes -1).
bool WaitUntilAccepting(pid_t& pid, std::uint16_t port);
// SIGTERM, then SIGKILL after five seconds; `pid` becomes -1.
void StopServer(pid_t& pid);

// UTF-8 text of a string, for readable assertions.
std::string Text(kqfoundation::data::IKQString* string);
std::string Describe(kqfoundation::IKQType* object);

// Runs `action` and returns the message of the KQException of class E it
// throws; fails the test when it throws nothing or something else.
template<class E, class Action> std::string MessageOf(Action action)
{
    try {
        action();
    } catch (const E& error) {
        return Text(error.What());
    } catch (const kqfoundation::base::IKQException& error) {
        ADD_FAILURE() << "unexpected exception class " << Text(error.ClassName());
        return {};
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

// A fresh temporary directory, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Spins until `condition` holds or the limit passes; true when it held.
template<class Condition> bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}

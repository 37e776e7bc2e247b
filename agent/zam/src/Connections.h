#pragma once
// The library's connections, by reference number. A connection lives from
// ZAM_createRef to ZAM_releaseRef; requests in flight hold it, and a release
// cancels them and waits until their callbacks have returned, so no callback
// ever gets a context its owner has already let go.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "OAuthClient.h"

namespace ostrel_zam {

class Connection {
public:
    Connection(void* context, ZamConfig config) : m_context(context), m_client(std::move(config)) { }

    void* Context() const { return m_context; }
    OAuthClient& Client() { return m_client; }
    const std::atomic<bool>& Cancelled() const { return m_cancelled; }

    // Runs `work` on a thread of its own; false when the connection is closed.
    bool Start(std::function<void()> work);
    // Cancels what runs and waits for it (except the calling thread's own request).
    void Close();

private:
    void* const m_context;
    OAuthClient m_client;
    std::atomic<bool> m_cancelled { false };
    std::mutex m_lock;
    std::condition_variable m_idle;
    int m_running = 0;
};

class Connections {
public:
    static Connections& Instance();

    intptr_t Add(std::shared_ptr<Connection> connection);
    std::shared_ptr<Connection> Find(intptr_t reference);
    std::shared_ptr<Connection> Remove(intptr_t reference);

private:
    std::mutex m_lock;
    std::map<intptr_t, std::shared_ptr<Connection>> m_connections;
    intptr_t m_next = 1;
};

}

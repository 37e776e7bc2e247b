#include "Connections.h"

#include <thread>

namespace ostrel_zam {

namespace {

// The connection whose request this thread runs (its callback may release it).
thread_local Connection* t_running = nullptr;

}

bool Connection::Start(std::function<void()> work)
{
    {
        std::lock_guard guard(m_lock);
        if (m_cancelled)
            return false;
        ++m_running;
    }
    // The thread keeps the connection alive; it is detached because a release
    // waits for it by count, and the process may exit while it still runs.
    std::thread([this, work = std::move(work)] {
        t_running = this;
        work();
        t_running = nullptr;
        std::lock_guard guard(m_lock);
        if (--m_running == 0)
            m_idle.notify_all();
    }).detach();
    return true;
}

void Connection::Close()
{
    std::unique_lock guard(m_lock);
    m_cancelled = true;
    int own = (t_running == this) ? 1 : 0;
    m_idle.wait(guard, [&] { return m_running <= own; });
}

Connections& Connections::Instance()
{
    // Never destroyed: request threads may still run while the process exits.
    static auto* connections = new Connections();
    return *connections;
}

intptr_t Connections::Add(std::shared_ptr<Connection> connection)
{
    std::lock_guard guard(m_lock);
    // References stay positive 32-bit numbers: the agent writes them as such.
    if (m_next == INT32_MAX)
        m_next = 1;
    while (m_connections.count(m_next))
        ++m_next;
    intptr_t reference = m_next++;
    m_connections[reference] = std::move(connection);
    return reference;
}

std::shared_ptr<Connection> Connections::Find(intptr_t reference)
{
    std::lock_guard guard(m_lock);
    auto found = m_connections.find(reference);
    return found == m_connections.end() ? nullptr : found->second;
}

std::shared_ptr<Connection> Connections::Remove(intptr_t reference)
{
    std::lock_guard guard(m_lock);
    auto found = m_connections.find(reference);
    if (found == m_connections.end())
        return nullptr;
    std::shared_ptr<Connection> connection = std::move(found->second);
    m_connections.erase(found);
    return connection;
}

}

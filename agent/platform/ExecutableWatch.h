#pragma once
// Notices when the running program's file is replaced or removed (an update
// of the product): an inotify watch on the file and on its folder, where
// names come and go. After every change the path is compared with the
// running program (device and inode), so other files of the folder and
// writes that leave the program in place go unnoticed.

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace talvo_kta::platform {

// Why `path` no longer names the running program ("removed", "replaced"),
// or empty while it still does or when that cannot be told.
std::string ExecutableChange(const std::string& path);

class ExecutableWatch {
public:
    using Callback = std::function<void(const std::string& why)>;

    // Watches `path`, the running program; `onChange` runs at most once, on
    // the watch's own thread, with ExecutableChange's answer. Null when the
    // system refuses a watch.
    static std::unique_ptr<ExecutableWatch> Start(const std::string& path, Callback onChange);
    // Stops the watch and joins its thread.
    ~ExecutableWatch();
    ExecutableWatch(const ExecutableWatch&) = delete;
    ExecutableWatch& operator=(const ExecutableWatch&) = delete;

private:
    ExecutableWatch(std::string path, int inotify, int stopEvent, Callback onChange);
    void Watch();

    std::string m_path;
    int m_inotify;
    int m_stopEvent;
    Callback m_onChange;
    std::thread m_thread;
};

}

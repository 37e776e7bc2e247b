#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pkg::platform {

// A folder that extraction writes into. Every step below it is opened
// relative to its parent's descriptor without following symbolic links, so
// a link in the tree (made by anyone, at any time) cannot lead a write out
// of the folder. Failures throw PackageIOException (29 or 38) naming the
// full path and the system's reason; a link or non-folder in the way throws
// ExtractException (UnsafeTarget).
class TargetFolder {
    class Handle;

public:
    // Opens the folder, making it and its parents when missing.
    explicit TargetFolder(const std::string& path);
    ~TargetFolder();
    TargetFolder(const TargetFolder&) = delete;
    TargetFolder& operator=(const TargetFolder&) = delete;

    // Makes the folders named by `steps` (each a plain name).
    void makeFolders(const std::vector<std::string>& steps);

    class OutputFile {
    public:
        OutputFile(int descriptor, std::shared_ptr<const Handle> folder, std::string leaf, std::string shownName);
        ~OutputFile();
        OutputFile(OutputFile&& other) noexcept;
        OutputFile(const OutputFile&) = delete;
        OutputFile& operator=(const OutputFile&) = delete;
        OutputFile& operator=(OutputFile&&) = delete;

        void write(const void* data, std::size_t size);
        void setModificationTime(std::time_t when);
        void close();
        // Closes and removes the file (after a failure).
        void discard() noexcept;

    private:
        int m_descriptor;
        // Kept open for discard() even when the folder cache lets it go
        // (the file may be written on another thread meanwhile).
        std::shared_ptr<const Handle> m_folder;
        std::string m_leaf;
        std::string m_shownName;
    };

    // Creates the file `steps` (folders made as needed), replacing an
    // existing file of that name (never writing through it).
    OutputFile createFile(const std::vector<std::string>& steps, unsigned mode);
    // Like createFile, but nothing when the name is taken: the caller
    // decides when an existing file may be replaced.
    std::optional<OutputFile> createNewFile(const std::vector<std::string>& steps, unsigned mode);

    // Relative paths of the folders made from now on, in order (none when
    // unset). Lets a caller take back what it made.
    void recordMadeFolders(std::vector<std::string>* made) { m_made = made; }
    // Best effort, never through links: remove the file `steps`, or the
    // empty folder at a relative path.
    void removeFile(const std::vector<std::string>& steps) noexcept;
    void removeFolder(const std::string& relativePath) noexcept;

private:
    // The path failures name: the target folder's path joined with it.
    std::string inTarget(const std::string& relativePath) const;
    std::shared_ptr<const Handle> folderFor(const std::vector<std::string>& steps, std::size_t count);
    int openStep(int parent, const std::string& step, const std::string& shownPath, bool create);
    std::shared_ptr<const Handle> openExisting(const std::vector<std::string>& steps, std::size_t count) noexcept;

    std::string m_path;
    std::shared_ptr<const Handle> m_root;
    std::unordered_map<std::string, std::shared_ptr<const Handle>> m_folders;  // relative path -> folder
    std::vector<std::string>* m_made = nullptr;
};

} // namespace pkg::platform

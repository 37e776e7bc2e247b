#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

namespace pkg::platform {

// A folder that extraction writes into. Every step below it is opened
// relative to its parent's descriptor without following symbolic links, so
// a link in the tree (made by anyone, at any time) cannot lead a write out
// of the folder. Failures throw PackageIOException (29 or 38); a link or
// non-folder in the way throws ExtractException (UnsafeTarget).
class TargetFolder {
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
        OutputFile(int descriptor, int folder, std::string leaf, std::string shownName);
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
        int m_folder;  // borrowed from the TargetFolder
        std::string m_leaf;
        std::string m_shownName;
    };

    // Creates the file `steps` (folders made as needed), replacing an
    // existing file of that name (never writing through it).
    OutputFile createFile(const std::vector<std::string>& steps, unsigned mode);

private:
    int folderFor(const std::vector<std::string>& steps, std::size_t count);
    int openStep(int parent, const std::string& step, const std::string& shownPath, bool create);

    std::string m_path;
    int m_root = -1;
    std::unordered_map<std::string, int> m_folders;  // relative path -> descriptor
};

} // namespace pkg::platform

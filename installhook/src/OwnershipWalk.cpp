/*
 * ChangeOwnerOfTree changes a folder through its open handle, then ChangeOwnerOfChildren lists
 * that folder and calls ChangeOwnerOfTree for each subdirectory, so a folder is changed before
 * anything it holds. Every child is opened relative to its parent's handle; the path strings are
 * built only for log messages.
 */
#include "OwnershipWalk.h"

namespace installhook {

using platform::EntryHandle;
using platform::EntryKind;

void OwnershipWalk::ChangeOwnerOfTree(const EntryHandle& folder, const std::string& path)
{
    try {
        auto info = folder.Stat();
        if (info.ok())
            ChangeOwnerOfEntry(folder, info.value, path);
        else
            m_call.Log("lstat on '%s' failed!", path.c_str());
        // The children are still walked when the folder's own stat fails.
        ChangeOwnerOfChildren(folder, path);
    } catch (...) {
        // An exception ends the walk of this folder's subtree only; the parent's loop goes on with
        // its next name.
        m_call.Log("Error accessing '%s' during directory traversal", path.c_str());
    }
}

void OwnershipWalk::ChangeOwnerOfChildren(const EntryHandle& folder, const std::string& path)
{
    auto names = folder.ListNames();
    if (!names.ok()) {
        m_call.Log("Error accessing '%s' during directory traversal", path.c_str());
        return;
    }
    for (const std::string& name : names.value) {
        std::string childPath = path + "/" + name;
        auto entry = folder.OpenEntry(name);
        if (!entry.ok()) {
            m_call.Log("lstat on '%s' failed!", childPath.c_str());
            continue;
        }
        auto info = entry.value.Stat();
        if (!info.ok()) {
            m_call.Log("lstat on '%s' failed!", childPath.c_str());
            continue;
        }
        // Anything that is not a directory, symbolic links included, is changed as itself; only
        // directories recurse.
        if (info.value.kind != EntryKind::Directory) {
            ChangeOwnerOfEntry(entry.value, info.value, childPath);
            continue;
        }
        // Opened again as a directory that is no link, so the folder we
        // descend into is the one found inside this one.
        auto subfolder = folder.OpenSubdirectory(name);
        if (!subfolder.ok()) {
            m_call.Log("Error accessing '%s' during directory traversal", childPath.c_str());
            continue;
        }
        ChangeOwnerOfTree(subfolder.value, childPath);
    }
}

void OwnershipWalk::ChangeOwnerOfEntry(const EntryHandle& entry, const platform::EntryInfo& info, const std::string& path)
{
    // Directories are exempt because their link count also counts each subdirectory's ".." entry;
    // a file with 2 or more links is skipped.
    if (info.kind != EntryKind::Directory && info.links > 1) {
        m_call.Log("Change Owner of '%s' skipped: the file has other hard links", path.c_str());
        return;
    }
    if (!entry.ChangeOwner(m_uid).ok()) {
        m_call.Log("Change Owner of '%s' failed!", path.c_str());
        return;
    }
    m_call.Log("Changed Owner of '%s' to '%d'", path.c_str(), static_cast<int>(m_uid));
}

}

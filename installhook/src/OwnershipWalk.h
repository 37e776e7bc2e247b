#pragma once
// Gives a folder tree to one user, depth first and folder before contents.
// Symbolic links are changed as links and never followed, so nothing outside
// the tree changes owner; a file with other hard links is left alone, since
// its other names may lie outside the tree. Failures are logged and the walk
// goes on with the next entry.

#include <string>

#include "../platform/OwnedFiles.h"
#include "HookCall.h"

namespace installhook {

class OwnershipWalk {
public:
    OwnershipWalk(const HookCall& call, uint32_t uid) : m_call(call), m_uid(uid) { }

    // `folder` is the open directory at `path` (the path is for messages).
    void ChangeOwnerOfTree(const platform::EntryHandle& folder, const std::string& path);

private:
    void ChangeOwnerOfEntry(const platform::EntryHandle& entry, const platform::EntryInfo& info, const std::string& path);
    void ChangeOwnerOfChildren(const platform::EntryHandle& folder, const std::string& path);

    const HookCall& m_call;
    uint32_t m_uid;
};

}

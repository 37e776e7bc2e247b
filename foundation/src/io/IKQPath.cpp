/*
 * Pure string arithmetic on '/'-separated paths, plus AbsolutePath(), which asks the system to
 * resolve the path. Directory() and Filename() first ignore trailing slashes, so "a/b/" splits
 * like "a/b".
 */
#include <kqfoundation/io/IKQPath.h>

#include <cerrno>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/posix/Posix.h>
#include <kqfoundation/system/PosixError.h>

#include "../../platform/Files.h"

namespace kqfoundation::io {

namespace {

constexpr unsigned short kSlash = '/';

// The length without trailing slashes.
int32_t TrimmedEnd(data::IKQString* path)
{
    int32_t end = path->Length();
    while (end > 0 && path->Get(end - 1) == kSlash)
        --end;
    return end;
}

// Returns -1 when no slash comes before `end`.
int32_t LastSlashBefore(data::IKQString* path, int32_t end)
{
    for (int32_t i = end - 1; i >= 0; --i) {
        if (path->Get(i) == kSlash)
            return i;
    }
    return -1;
}

}

data::IKQString* IKQPath::Concat(data::IKQString* a, data::IKQString* b)
{
    base::KQAssert::CheckNotNull(a);
    base::KQAssert::CheckNotNull(b);
    // Returns `b` unchanged when `a` is empty or `b` is absolute. For example, Concat("x", "/y")
    // gives "/y", Concat("x/", "y") gives "x/y", and Concat("x", "y") adds the slash itself.
    if (a->IsEmpty() || (!b->IsEmpty() && b->Get(0) == kSlash))
        return b;
    if (a->Get(a->Length() - 1) == kSlash)
        return a->Concat(b);
    return data::IKQString::Format("%@/%@", a, b);
}

data::IKQString* IKQPath::Directory(data::IKQString* path)
{
    base::KQAssert::CheckNotNull(path);
    if (path->IsEmpty())
        return data::IKQString::String();
    int32_t end = TrimmedEnd(path);
    if (end == 0)
        return KQSTR("/"); // Slashes only.
    // For "a/b/", end is 3 and the slash is at 1, giving "a". For "/a", the slash is at 0, giving
    // "/". For "a", there is no slash, giving "".
    int32_t slash = LastSlashBefore(path, end);
    if (slash < 0)
        return data::IKQString::String();
    if (slash == 0)
        return KQSTR("/");
    return path->SubString(0, slash);
}

data::IKQString* IKQPath::Filename(data::IKQString* path)
{
    base::KQAssert::CheckNotNull(path);
    int32_t end = TrimmedEnd(path);
    if (end == 0)
        return data::IKQString::String();
    // For "a/b/", end is 3 and the slash is at 1, so SubString(2, 3) gives "b". With no slash, the
    // index -1 + 1 starts at 0.
    return path->SubString(LastSlashBefore(path, end) + 1, end);
}

data::IKQString* IKQPath::AbsolutePath(data::IKQString* path)
{
    char buffer[posix::Posix::kMaxPath];
    const char* text = posix::Posix::Makepath(path, buffer);
    platform::SysResult<std::string> resolved = platform::CanonicalPath(text);
    if (resolved.ok())
        return data::IKQString::UTF8String(resolved.value.data(), resolved.value.size());
    // A path that does not exist is joined to the working directory without resolving "." or ".."
    // segments. An absolute path comes back as it is.
    if (resolved.error == ENOENT)
        return Concat(posix::Posix::Getcwd(), path);
    system::PosixError::Throw(resolved.error, "realpath('%s') failed", text);
}

}

#pragma once
// Operations on files and directories named by path strings. Paths longer
// than 1023 UTF-8 bytes throw ENAMETOOLONG ("path too long: '%@'"); failing
// calls throw the POSIX error classes with the texts given below.

#include <kqfoundation/Forward.h>

namespace kqfoundation::io {

class IKQFile {
public:
    static data::IKQString* const kSeparator;

    // False when missing; other stat failures: "stat('%s') failed".
    static bool Exists(data::IKQString* path);
    // False when missing; other stat failures: "stat('%@') failed".
    static bool IsDirectory(data::IKQString* path);
    // "unlink('%s') failed".
    static void Delete(data::IKQString* path);
    // True when the file was removed; never throws for the removal itself.
    static bool TryDelete(data::IKQString* path);
    // Makes the directory and any missing parents (mode 0777 before the
    // umask); nothing when it is a directory already. "mkdir('%s') failed"
    // for a parent, "mkdir('%s', %d) failed" for the directory itself.
    static void MkDirs(data::IKQString* path);
    // Removes the directory; a missing one is no error; a non-empty one only
    // with `recursive`, then with everything in it. "IKQFile::RmDir('%s') failed".
    static void RmDir(data::IKQString* path, bool recursive);
    // The names (not paths) directly inside the directory, in the order the
    // file-tree walk yields them; autoreleased. ENOTDIR with
    // "ListChildren: '%s' is not a directory" for anything else.
    static data::IKQList* ListChildren(data::IKQString* path);
    // The whole file (autoreleased), read under a shared lock when asked.
    // 2 GiB or more: KQException "File '%@' too large (size=%lld)".
    static data::IKQData* Read(data::IKQString* path, bool sharedLock);
    // Whether some process holds an exclusive or shared whole-file lock on
    // the file (without taking it); false when it is missing. Never throws
    // for the file itself.
    static bool IsLockHeld(data::IKQString* path);
    // Copies data, permission bits and extended attributes. A directory
    // source: KQIllegalArgument "IKQFile::Copy() called on folder: %s";
    // other failures "copyfile('%s', '%s') failed".
    static void Copy(data::IKQString* source, data::IKQString* destination);
};

}

#pragma once
// HTTP helpers of the update code: the system proxy for wexa, downloads into
// the update cache and file names for them. They run on the agent's main
// thread (wexa's request library pointer is process-wide).

#include <update/HttpTypes.h>

#include <string>

namespace wexa {
class HttpLibrary;
}

namespace talvo_kta {

class ZorbUpdateUtils {
public:
    // Folder of downloads, under the working directory.
    static constexpr const char* kDownloadFolder = "cache/install";

    // Gives `library` the proxy (and proxy credentials) to use for `url`.
    // A wexa::CurlLibrary also gets the TlsOptions and stops reading proxy
    // variables itself: the lookup has already honoured them, and a direct
    // answer must stay direct.
    static void SetupHttpLibrary(IKQString* url, wexa::HttpLibrary& library);

    // GETs `url` into a new file named by GenerateUuid() in "cache/install"
    // under the current working directory (made when missing) and returns
    // its path (autoreleased). Redirects are followed and encoded bodies
    // decoded. A status outside 200..299 throws TransferFailure (a
    // wexa::HttpException) "Invalid Response Code", a failed transfer one with
    // wexa's text; either says in its Words() what happened. On every
    // failure the file is removed.
    static IKQString* DownloadFile(const std::string& url);

    // GETs `url` into memory through the same route as DownloadFile; at most
    // `maxBytes` (a longer body fails). Throws TransferFailure as DownloadFile.
    static std::string FetchText(const std::string& url, std::size_t maxBytes);

    // Unpacks the downloaded `archive` beside itself (IZIPExtractor) and
    // returns the folder (autoreleased); a failure names the archive's `url`:
    // IKQException "archive <url>: <why>".
    static IKQString* UnpackDownload(IKQString* archive, IKQString* url);

    // A random (version 4) UUID, 36 lower-case characters (autoreleased).
    static IKQString* GenerateUuid();

    // --- Installation folders and copies (src/install/InstallFolders.cpp) ---

    // Prefix of the folders an install builds before renaming them into
    // place; scans skip them and StartPass removes them.
    static constexpr const char* kStagingPrefix = ".staging-";

    // The install folder: two levels above the agent program (bin/ostrel).
    static IKQString* GetSystemMerxDirectory();
    static IKQString* GetSystemExtensionDirectory();
    static IKQString* GetSystemKestrumDirectory();
    // The working directory.
    static IKQString* GetUserDirectory();
    static IKQString* GetUserExtensionDirectory();
    static IKQString* GetUserKestrumDirectory();
    static IKQString* GetDownloadDirectory();

    // Removes what an interrupted pass left: staging folders in the user
    // extension and runtime folders, temporary manifest files, and the
    // download folder's content.
    static void RemoveLeftovers();

    // Copies the folder `source` into `target` (made when missing):
    // IKQException "Incorrect source directory" / "Incorrect target directory".
    static void CopyAllTo(IKQString* source, IKQString* target);
    // Copies `source` to parent/name, or to the first free of name__2,
    // name__3 …: into a staging folder beside the target first, synced, then
    // renamed into place, so the target appears complete or not at all.
    // Returns the folder made (autoreleased).
    static IKQString* CopyToUserDirectory(IKQString* source, IKQString* parent, IKQString* name);

    // True when `name` can be one folder name: not empty, no "/", not "." or
    // "..", no control characters, not a staging name.
    static bool IsSafeFolderName(IKQString* name);
    // The file's SHA-256 as 64 lower-case hex digits (autoreleased).
    static IKQString* Sha256OfFile(IKQString* path);
    // IKQException "Checksum mismatch for <url>: expected <x>, got <y>" unless
    // `expected` is null or equals the archive's digest (case-insensitive).
    static void VerifySha256(IKQString* archive, IKQString* expected, IKQString* url);

    ZorbUpdateUtils() = delete;
};

}

#pragma once
// Unpacks a downloaded archive into a new folder named by a UUID below a
// target folder, through the package library's extractor: entry names that
// would leave the folder (".." steps, absolute names, links) and archives
// that break its size, ratio or count limits are refused before anything is
// written, and a refused or damaged archive leaves no folder behind.

#include <update/HttpTypes.h>

namespace talvo_kta {

class IZIPExtractor : public IKQType {
public:
    using IKQType::IKQType;
    // The folder the archive was unpacked into (autoreleased). Throws
    // IKQException "ZIP file doesn't exist or is a directory." for a missing
    // archive, "Refused archive '<file>': <reason>" for an unsafe or damaged one.
    virtual IKQString* Extract() = 0;

    // Autoreleased.
    static IZIPExtractor* ZIPExtractor(IKQString* archive, IKQString* targetFolder);
};

class ZIPExtractor final : public IZIPExtractor {
public:
    ZIPExtractor(IKQString* archive, IKQString* targetFolder);
    IKQString* Extract() override;

private:
    Ref<IKQString> m_archive;
    Ref<IKQString> m_targetFolder;
};

}

/*
 * Reads configuration documents. Both entry points refuse anything over kMaxDocumentBytes before
 * parsing, then build a Dom and hand it to ConfigParser. Failures surface as exceptions.
 */
#include <kqfoundation/ambry/KQConfig.h>

#include <kqfoundation/ambry/Dom.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQData.h>
#include <kqfoundation/io/IKQFile.h>
#include <kqfoundation/posix/Posix.h>

#include "ConfigParser.h"

namespace kqfoundation::ambry {

IKQType* KQConfig::ReadFile(data::IKQString* path)
{
    // Refuse an oversized file before reading a byte of it.
    char buffer[posix::Posix::kMaxPath];
    // An oversized file is reported as a parse failure. A file that grows after the stat is still
    // caught by the length check in ParseData.
    if (posix::Posix::Stat(posix::Posix::Makepath(path, buffer)).size > kMaxDocumentBytes)
        base::IKQException::Throw("Failed to parse XML");
    return ParseData(io::IKQFile::Read(path, true));
}

IKQType* KQConfig::ParseData(data::IKQData* data)
{
    base::KQAssert::CheckNotNull(data);
    if (data->Length() > kMaxDocumentBytes)
        base::IKQException::Throw("Failed to parse XML");
    // AdoptRef takes the only reference, so the Dom is freed after parsing even if ConfigParser
    // throws.
    Ref<Dom> document = AdoptRef(Dom::CreateDocument(data));
    return ConfigParser::ParseDocument(*document);
}

}

// Feeds arbitrary bytes to the configuration reader. Every failure must be
// one of the library's exceptions; anything else (a crash, a sanitizer
// report, a foreign exception) is a finding.

#include <cstddef>
#include <cstdint>

#include <kqfoundation/ambry/KQConfig.h>
#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/xml/LibXml2.h>

using namespace kqfoundation;

// The parser is what is fuzzed, not loading it: libxml2 stays for the run
// instead of being loaded and unloaded for every input (whose caches, ICU's
// converters among them, would each time be left behind unreachable).
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    xml::KeptLibXml2();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size > static_cast<size_t>(ambry::KQConfig::kMaxDocumentBytes))
        return 0;
    base::AutoReleasePoolScope pool;
    try {
        IKQType* value = ambry::KQConfig::ParseData(data::IKQData::Data(bytes, static_cast<int32_t>(size)));
        if (value)
            value->ToString(); // Walk the whole tree.
    } catch (const base::IKQException&) {
    }
    return 0;
}

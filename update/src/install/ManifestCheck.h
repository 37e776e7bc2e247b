#pragma once
// Whether a downloaded update manifest can be read at all. A body that cannot
// is a failed pass, never "nothing to install": a truncated transfer, an
// error page answered with 200 or a publisher's stray "&" must not make the
// host keep the new ETag and stop retrying.

#include <update/HttpTypes.h>

#include <string>

namespace talvo_kta {

// "" when `text` is a well-formed document whose root element is
// "ZorbManifest"; otherwise why not, in words ("the manifest is empty",
// "not well-formed XML (line 3: …)", "the root element is <html>, not
// <ZorbManifest>").
std::string ZorbManifestProblem(IKQString* text);

}

#pragma once
// Whether a proxy script can be fetched, for the log's sake only.

#include <string>

namespace talvo_kta::http {

// "" when `url` answers with its content (2xx, or a file that reads);
// otherwise what went wrong: curl's own text or "HTTP status N". Direct,
// without any proxy, as the proxy library fetches scripts.
std::string FetchFailure(const std::string& url, long timeoutSeconds);

}

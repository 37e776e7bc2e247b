#pragma once

#include "wexa/Forward.h"

#include <curl/curl.h>

#include <exception>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

namespace wexa::detail {

struct TransferContext;

// What a read or seek callback reads from: one stream parameter.
struct UploadSource {
    TransferContext* context;
    Parameter* parameter;
};

// Everything libcurl's callbacks touch during one transfer. Callbacks never let
// an exception out: they keep the first one here, return libcurl's abort code,
// and the caller raises it again once curl_easy_perform has returned.
struct TransferContext {
    HttpResponse* response = nullptr;
    HttpProgressHandler* progress = nullptr;
    std::ostream* debug = nullptr;
    // Shown as "***" wherever it appears in the debug trace (the proxy password).
    std::string secret;
    std::map<std::string, std::string> headers;
    std::list<UploadSource> uploads;
    std::exception_ptr error;

    UploadSource* addUpload(Parameter* parameter);
    void keepError(std::exception_ptr exception);
};

// Splits a raw header line into a lower-cased name and a value, each trimmed
// of blanks, tabs, CR and LF. Returns false for a line without a colon.
bool parseHeaderLine(std::string_view line, std::string& name, std::string& value);

size_t writeCallback(char* data, size_t size, size_t count, void* context);
size_t headerCallback(char* data, size_t size, size_t count, void* context);
size_t readCallback(char* buffer, size_t size, size_t count, void* source);
int seekCallback(void* source, curl_off_t offset, int origin);
int progressCallback(void* context, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                     curl_off_t uploaded);
int debugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* context);

} // namespace wexa::detail

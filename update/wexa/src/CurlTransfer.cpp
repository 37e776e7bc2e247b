/*
 * libcurl's callbacks for one transfer, sharing a TransferContext. Body bytes go to the response,
 * and header lines are parsed into the context's map. Upload streams are read and rewound through
 * UploadSource entries, and progress and debug events go to their handlers. Every callback catches
 * exceptions, keeps the first one in the context, and returns the value that makes libcurl stop.
 */
#include "CurlTransfer.h"

#include "wexa/HttpProgressHandler.h"
#include "wexa/HttpResponse.h"
#include "wexa/LogRedaction.h"
#include "wexa/Parameter.h"

#include <cstdio>

namespace wexa::detail {

namespace {

// For example, "  Text/HTML \r\n" gives "Text/HTML". Text made only of blanks gives an empty view.
std::string_view trim(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Only ASCII letters change, and other bytes pass through as they are.
std::string toLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

} // namespace

UploadSource* TransferContext::addUpload(Parameter* parameter)
{
    // A std::list keeps earlier UploadSource addresses valid as more entries are added.
    return &uploads.emplace_back(UploadSource{this, parameter});
}

void TransferContext::keepError(std::exception_ptr exception)
{
    // Only the first exception is kept. The ones that follow the abort are dropped.
    if (!error)
        error = exception;
}

bool parseHeaderLine(std::string_view line, std::string& name, std::string& value)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    name = toLower(trim(line.substr(0, colon)));
    value = std::string(trim(line.substr(colon + 1)));
    return true;
}

size_t writeCallback(char* data, size_t size, size_t count, void* userData)
{
    auto* context = static_cast<TransferContext*>(userData);
    const size_t total = size * count;
    try {
        // A short or zero count from writeBodyChunk ends the transfer with a write error.
        const long written = context->response->writeBodyChunk(data, static_cast<long>(total));
        return written > 0 ? static_cast<size_t>(written) : 0;
    } catch (...) {
        context->keepError(std::current_exception());
        // Any count other than `total` makes libcurl stop the transfer.
        return total == 0 ? 1 : 0;
    }
}

size_t headerCallback(char* data, size_t size, size_t count, void* userData)
{
    auto* context = static_cast<TransferContext*>(userData);
    const size_t total = size * count;
    try {
        const std::string_view line(data, total);
        // A new status line starts another response (an interim 1xx, or a
        // proxy's answer to CONNECT): only the last response's headers count.
        if (line.starts_with("HTTP/")) {
            context->headers.clear();
            return total;
        }
        std::string name;
        std::string value;
        if (parseHeaderLine(line, name, value))
            context->headers[name] = value;
        return total;
    } catch (...) {
        context->keepError(std::current_exception());
        return total == 0 ? 1 : 0;
    }
}

size_t readCallback(char* buffer, size_t size, size_t count, void* userData)
{
    auto* source = static_cast<UploadSource*>(userData);
    try {
        // The count returned by readChunk is handed to libcurl as is, and 0 means the body has
        // ended.
        return source->parameter->readChunk(buffer, size * count);
    } catch (...) {
        source->context->keepError(std::current_exception());
        return CURL_READFUNC_ABORT;
    }
}

int seekCallback(void* userData, curl_off_t offset, int origin)
{
    auto* source = static_cast<UploadSource*>(userData);
    // Only absolute seeks are supported. CANTSEEK lets libcurl try another way, while FAIL aborts
    // the transfer.
    if (origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    try {
        return source->parameter->seekTo(offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
    } catch (...) {
        source->context->keepError(std::current_exception());
        return CURL_SEEKFUNC_FAIL;
    }
}

int progressCallback(void* userData, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal,
                     curl_off_t uploaded)
{
    auto* context = static_cast<TransferContext*>(userData);
    try {
        const int verdict = context->progress->onProgress(static_cast<double>(downloadTotal),
                                                          static_cast<double>(downloaded),
                                                          static_cast<double>(uploadTotal),
                                                          static_cast<double>(uploaded));
        // Any non-zero verdict, or an exception, makes libcurl abort the transfer.
        return verdict != 0 ? 1 : 0;
    } catch (...) {
        context->keepError(std::current_exception());
        return 1;
    }
}

int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* userData)
{
    auto* context = static_cast<TransferContext*>(userData);
    try {
        std::ostream& out = *context->debug;
        // Headers may carry credentials: the trace shows them as the update
        // log does.
        const auto text = [&](const char* prefix) {
            // Authorization headers are masked first, and then every occurrence of the proxy
            // password is masked.
            out << prefix << RedactSecret(RedactAuthorizationHeaders(std::string(data, size)), context->secret) << '\n';
        };
        switch (type) {
        case CURLINFO_TEXT:
            text("text> ");
            break;
        case CURLINFO_HEADER_IN:
            text("header_in> ");
            break;
        case CURLINFO_HEADER_OUT:
            text("header_out> ");
            break;
        case CURLINFO_DATA_IN:
            // Body bytes are never printed, only their count.
            out << "data_in> Read " << size << " bytes.\n";
            break;
        case CURLINFO_DATA_OUT:
            out << "data_out> Wrote " << size << " bytes.\n";
            break;
        case CURLINFO_END:
            text("end> ");
            break;
        default:
            text("");
            break;
        }
    } catch (...) {
        context->keepError(std::current_exception());
    }
    // libcurl requires 0 here. A failure while writing the trace is kept, but it does not stop the
    // transfer.
    return 0;
}

} // namespace wexa::detail

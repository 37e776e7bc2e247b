/*
 * Implements the libcurl body, header and debug callbacks, each reaching its TransferContext or
 * DebugContext through the void pointer curl hands back and catching every exception so none
 * crosses into curl. A failing data callback stores the exception in the context and returns 0,
 * which libcurl treats as a write error that ends the transfer.
 */
#include "http/HttpConnectionCallbacks.h"

#include "http/LogRedaction.h"

#include <kqfoundation/base/IKQAllocator.h>
#include <kqfoundation/util/IKQEncoding.h>
#include <kqfoundation/util/KQLog.h>

#include <cstring>
#include <limits>

namespace talvo_kta::http {

using kqfoundation::base::KQMalloc;
using kqfoundation::util::IKQEncoding;
using kqfoundation::util::KQLog;

namespace {

// Bytes beyond this are refused (the transfer fails) rather than overflowing
// the 32-bit length.
constexpr std::size_t kMaxResponseBytes = std::numeric_limits<int32_t>::max() - 1;

// Realloc keeps the bytes already appended; a null pointer marks the first chunk, so a fresh block
// is taken.
void* GetMoreMemory(void* pointer, std::size_t size)
{
    if (pointer) {
        KQLog::Debug("GetMoreMemory: Realloc existing memory about (%d) bytes", static_cast<int>(size));
        return KQMalloc::Realloc(pointer, size);
    }
    KQLog::Debug("GetMoreMemory: Alloc new memory with (%d) bytes", static_cast<int>(size));
    return KQMalloc::Malloc(size);
}

bool ContainsWord(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

}

ResponseBuffer::~ResponseBuffer()
{
    KQMalloc::Free(m_bytes);
}

void ResponseBuffer::Append(const char* chunk, std::size_t size)
{
    // Written as a subtraction so the check itself cannot wrap; the cap leaves room for the NUL,
    // so length + 1 still fits in the int32 length.
    if (size > kMaxResponseBytes - static_cast<std::size_t>(m_length))
        kqfoundation::base::KQOutOfMemory::Throw();
    const std::size_t length = static_cast<std::size_t>(m_length) + size;
    // One extra byte for the NUL, rewritten after every append so Bytes() always reads as a C
    // string.
    m_bytes = static_cast<char*>(GetMoreMemory(m_bytes, length + 1));
    std::memcpy(m_bytes + m_length, chunk, size);
    m_length = static_cast<int32_t>(length);
    m_bytes[m_length] = '\0';
}

IKQString* DecodeLeniently(const char* bytes, std::size_t size)
{
    try {
        // Strict UTF-8 comes first; an exception from it selects the ASCII fallback below.
        return IKQString::String(bytes, size, IKQEncoding::UTF8());
    } catch (const kqfoundation::base::IKQException&) {
    }
    std::string ascii(bytes, size);
    // Bytes 'a', 0xC3, 'b' become "a?b", which the ASCII decode accepts.
    for (char& c : ascii) {
        if (static_cast<unsigned char>(c) > 0x7F)
            c = '?';
    }
    return IKQString::String(ascii.data(), ascii.size(), IKQEncoding::ASCII());
}

std::size_t ReceiveHeaderDataCallback(char* data, std::size_t size, std::size_t count, void* context)
{
    auto* transfer = static_cast<TransferContext*>(context);
    const std::size_t bytes = size * count;
    try {
        KQLog::Debug("ReceiveHeaderDataCallback: received data with size of (%d)", static_cast<int>(bytes));
        // Without a header map the bytes are still accepted, since any count but the full one
        // aborts the transfer.
        if (!transfer->headers)
            return bytes;
        IKQString* line = DecodeLeniently(data, bytes);
        const kqfoundation::util::KQRange colon = line->Find(KQSTR(":"));
        // Lines without a colon, such as the status line or the blank line ending the headers, are
        // passed over.
        if (colon.location < 0)
            return bytes;
        // Names are lower-cased: "Content-Type: text/html" sets "content-type" to the
        // whitespace-trimmed "text/html"; a repeated name is set again with its later value.
        IKQString* key = line->SubString(0, colon.location)->ToLowercase();
        IKQString* value = line->SubString(colon.location + 1)->TrimWhitespace();
        transfer->headers->Set(key, value);
        return bytes;
    } catch (...) {
        transfer->error = std::current_exception();
        return 0;
    }
}

std::size_t ReceiveResponseDataCallback(char* data, std::size_t size, std::size_t count, void* context)
{
    auto* transfer = static_cast<TransferContext*>(context);
    const std::size_t bytes = size * count;
    try {
        KQLog::Debug("ReceiveResponseDataCallback: received data with size of (%d)", static_cast<int>(bytes));
        if (transfer->body)
            transfer->body->Append(data, bytes);
        return bytes;
    } catch (...) {
        transfer->error = std::current_exception();
        return 0;
    }
}

IKQString* DebugLine(curl_infotype type, const char* data, std::size_t size, const std::string& proxyPassword)
{
    if (type == CURLINFO_SSL_DATA_IN || type == CURLINFO_SSL_DATA_OUT)
        return nullptr;
    std::string text(data, size);
    // Trailing line ends are dropped so each log entry is one line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // The match is case-sensitive; a hit drops the whole piece rather than redacting part of it.
    if (ContainsWord(text, "password") || ContainsWord(text, "authUserWithCredentials"))
        return KQSTR("CURL: content log is removed ....");
    // Authorization headers are redacted first, then any occurrence of the configured proxy
    // password.
    text = RedactSecret(RedactAuthorizationHeaders(text), proxyPassword);
    return IKQString::Format("CURL: %@", DecodeLeniently(text.data(), text.size()));
}

int DebugCallback(CURL*, curl_infotype type, char* data, std::size_t size, void* context)
{
    try {
        const auto* debug = static_cast<const DebugContext*>(context);
        if (IKQString* line = DebugLine(type, data, size, debug ? debug->proxyPassword : std::string()))
            KQLog::Log(kqfoundation::util::IKQLog::DEBUG, line);
    } catch (...) {
        // Tracing is best effort; the transfer goes on.
    }
    // libcurl expects 0 from a debug callback whatever happened above.
    return 0;
}

}

#pragma once
// libcurl callbacks of HttpConnection and the buffer GET and POST bodies
// collect in. No exception leaves a callback: it is kept in the transfer's
// context, the transfer is aborted and the caller raises it again.

#include <update/HttpTypes.h>

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace talvo_kta::http {

// A growing block of response bytes, always followed by one NUL byte that
// the length does not count.
class ResponseBuffer {
public:
    ResponseBuffer() = default;
    ~ResponseBuffer();
    ResponseBuffer(const ResponseBuffer&) = delete;
    ResponseBuffer& operator=(const ResponseBuffer&) = delete;

    void Append(const char* chunk, std::size_t size);
    const char* Bytes() const { return m_bytes; }
    int32_t Length() const { return m_length; }

private:
    char* m_bytes = nullptr;
    int32_t m_length = 0;
};

struct TransferContext {
    IKQMutableMap* headers = nullptr; // HEAD: the caller's map
    ResponseBuffer* body = nullptr;   // GET, POST
    std::exception_ptr error;
};

// What the debug trace must never show besides passwords in general.
struct DebugContext {
    std::string proxyPassword;
};

// Text as UTF-8, else as ASCII with every other byte shown as "?".
IKQString* DecodeLeniently(const char* bytes, std::size_t size);

std::size_t ReceiveHeaderDataCallback(char* data, std::size_t size, std::size_t count, void* context);
std::size_t ReceiveResponseDataCallback(char* data, std::size_t size, std::size_t count, void* context);
int DebugCallback(CURL* handle, curl_infotype type, char* data, std::size_t size, void* context);

// The line the debug trace writes for one piece of curl's information; null
// when nothing is written (TLS data). Passwords and authorisation headers
// never reach it (autoreleased).
IKQString* DebugLine(curl_infotype type, const char* data, std::size_t size, const std::string& proxyPassword);

}

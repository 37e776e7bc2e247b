#pragma once
// Lends wexa's process-wide request library for one exchange and gives the
// previous one back when the scope ends, also on an exception.

#include <wexa/HttpRequest.h>

namespace talvo_kta {

class RequestLibraryScope {
public:
    explicit RequestLibraryScope(wexa::HttpLibrary* library)
        : m_previous(wexa::HttpRequest::getHttpLibrary())
    {
        wexa::HttpRequest::setHttpLibrary(library);
    }
    ~RequestLibraryScope() { wexa::HttpRequest::setHttpLibrary(m_previous); }
    RequestLibraryScope(const RequestLibraryScope&) = delete;
    RequestLibraryScope& operator=(const RequestLibraryScope&) = delete;

private:
    wexa::HttpLibrary* m_previous;
};

}

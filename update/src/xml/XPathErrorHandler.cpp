/*
 * Sends libxml2's generic error messages to the log, one "XPATH" error line per message, and
 * provides the libxml2 calls with that handler already installed. xmlErrorFunc formats each piece
 * into a per-thread buffer and writes a line at each newline; Flush writes whatever is left.
 */
#include "XPathObjects.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include <kqfoundation/util/KQLog.h>

namespace merx::xml {

// Its address is the context pointer handed to libxml2; xmlErrorFunc ignores it.
XPathErrorHandler XPathErrorHandler::handler;

namespace {

// libxml2 hands out one message in several pieces ("Entity: line 1: ",
// "parser ", "error : ", the text); they are gathered per thread until the
// line ends, so that one message is one log line.
thread_local std::string t_pending;

void WriteLine(std::string& line)
{
    // Line ends are stripped and an empty line is not logged, but the buffer is cleared in every
    // case.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (!line.empty()) {
        kqfoundation::base::AutoReleasePoolScope pool;
        kqfoundation::util::KQLog::Log(kqfoundation::util::IKQLog::ERROR, "XPATH %s", line.c_str());
    }
    line.clear();
}

}

void XPathErrorHandler::xmlErrorFunc(void*, const char* format, ...)
{
    // Nothing may escape into libxml2.
    try {
        if (!format)
            return;
        va_list arguments;
        va_start(arguments, format);
        va_list sizing;
        va_copy(sizing, arguments);
        // The first vsnprintf only measures the length, and it works on a copy because a va_list
        // can be walked only once.
        int length = std::vsnprintf(nullptr, 0, format, sizing);
        va_end(sizing);
        std::string text;
        if (length > 0) {
            // The extra byte holds the NUL that vsnprintf writes; the resize afterwards removes
            // it.
            text.resize(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(text.data(), text.size(), format, arguments);
            text.resize(static_cast<std::size_t>(length));
        }
        va_end(arguments);
        // A piece with several newlines writes several lines; text after the last newline waits
        // for the next piece or for Flush.
        for (char c : text) {
            t_pending += c;
            if (c == '\n')
                WriteLine(t_pending);
        }
    } catch (...) {
    }
}

void XPathErrorHandler::Flush()
{
    try {
        WriteLine(t_pending);
    } catch (...) {
    }
}

void XPathErrorHandler::Install(const kqfoundation::xml::LibXml2Calls& calls)
{
    calls.setGenericErrorFunc(&handler, &XPathErrorHandler::xmlErrorFunc);
    calls.thrDefSetGenericErrorFunc(&handler, &XPathErrorHandler::xmlErrorFunc);
}

const kqfoundation::xml::LibXml2Calls& Xml()
{
    // The initializer runs once, so the handler is installed the first time any caller reaches
    // libxml2 through Xml.
    static const kqfoundation::xml::LibXml2Calls& s_calls = []() -> const kqfoundation::xml::LibXml2Calls& {
        const kqfoundation::xml::LibXml2Calls& calls = kqfoundation::xml::KeptLibXml2();
        XPathErrorHandler::Install(calls);
        return calls;
    }();
    return s_calls;
}

IKQString* FromXmlText(const xmlChar* text)
{
    if (!text)
        return nullptr;
    return IKQString::UTF8String(reinterpret_cast<const char*>(text));
}

}

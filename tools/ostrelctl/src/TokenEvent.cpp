/*
 * Reads the agent's token event XML into a TokenEvent, decodes its base 64 details, and turns a
 * failed event into a sentence. That sentence combines the status and any "error" and
 * "error_description" members of the decoded JSON. The libxml2 and json-c objects are held by
 * unique_ptr with small deleters, so every early return frees them. ParseTokenEvent checks only
 * the structure and the status number; the other functions accept any TokenEvent it returns.
 */
#include "TokenEvent.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include <json-c/json.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <zam/ZAMLib.h>

namespace ostrelctl {

namespace {

struct DocumentDeleter {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct TextDeleter {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
struct JsonDeleter {
    void operator()(json_object* object) const { json_object_put(object); }
};

std::string ElementText(xmlNode* element)
{
    // xmlNodeGetContent returns all text below the element, nested text included, or null, which
    // becomes an empty string.
    std::unique_ptr<xmlChar, TextDeleter> text(xmlNodeGetContent(element));
    return text ? reinterpret_cast<const char*>(text.get()) : "";
}

std::string JsonMember(json_object* object, const char* key)
{
    json_object* member = nullptr;
    // A missing member and a non-string value both yield an empty string, which callers treat as
    // absent.
    if (!json_object_object_get_ex(object, key, &member) || !json_object_is_type(member, json_type_string))
        return {};
    return json_object_get_string(member);
}

} // namespace

std::optional<TokenEvent> ParseTokenEvent(const std::string& data)
{
    // xmlReadMemory takes an int length, so larger input is rejected rather than cut short.
    if (data.size() > static_cast<size_t>(INT_MAX))
        return std::nullopt;
    // Huge: a text node may pass libxml2's default 10 MB. No network, no entities.
    std::unique_ptr<xmlDoc, DocumentDeleter> document(xmlReadMemory(data.data(), static_cast<int>(data.size()),
        "token-event.xml", nullptr, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!document)
        return std::nullopt;
    xmlNode* root = xmlDocGetRootElement(document.get());
    // The root element must be named "data"; any other document is not a token event.
    if (!root || xmlStrcmp(root->name, BAD_CAST "data") != 0)
        return std::nullopt;
    TokenEvent event;
    bool hasStatus = false;
    // Only direct children are read. Text and comments between them, and unknown elements, are
    // skipped, and a repeated element overwrites the earlier value.
    for (xmlNode* child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        if (xmlStrcmp(child->name, BAD_CAST "status") == 0) {
            std::string text = ElementText(child);
            char* end = nullptr;
            event.status = std::strtol(text.c_str(), &end, 10);
            // The whole text must be a decimal number: "42" and " 42" are accepted (strtol skips
            // leading spaces), while "42x" and "" are not.
            hasStatus = !text.empty() && end && *end == '\0';
        } else if (xmlStrcmp(child->name, BAD_CAST "details") == 0) {
            event.details = ElementText(child);
        } else if (xmlStrcmp(child->name, BAD_CAST "extensionId") == 0) {
            event.extensionId = ElementText(child);
        }
    }
    // Status is the only required element; details and extensionId stay empty when absent.
    if (!hasStatus)
        return std::nullopt;
    return event;
}

std::string DecodeBase64(const std::string& text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        // Characters outside the alphabet are skipped silently, not only line breaks and "="
        // padding.
        size_t value = alphabet.find(c);
        if (value == std::string::npos)
            continue; // line breaks and padding
        // Each character adds 6 bits, and once 8 or more are buffered the top 8 of them form a
        // byte. Example: for "TWE=", T(19) and W(22) give 12 bits, so byte 77 'M' with 4 left
        // over. E(4) then makes 10, so byte 97 'a' with 2 left over, and those 2 are dropped at
        // the end.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::string DescribeIdentityStatus(long status)
{
    // Library codes and two agent codes map to sentences; any other value becomes "status N".
    switch (status) {
    case ZAM_STATUS_OK:
        return "success";
    case ZAM_STATUS_INVALID_ARGUMENT:
        return "the request was incomplete or the identity library is not available";
    case ZAM_STATUS_UNKNOWN_REFERENCE:
        return "the reference is not connected";
    case ZAM_STATUS_NOT_CONFIGURED:
        return "the identity library is not configured for this";
    case ZAM_STATUS_NO_TOKEN:
        return "no token is held for the client";
    case ZAM_STATUS_NETWORK:
        return "the identity server cannot be reached or took too long";
    case ZAM_STATUS_REJECTED:
        return "the identity server refused the client or grant";
    case ZAM_STATUS_SERVER:
        return "the identity server gave an unexpected answer";
    case ZAM_STATUS_CANCELLED:
        return "the connection was released while the request ran";
    case 3000:
        return "the agent could not handle the identity library's answer";
    case 3001:
        return "the identity library answered with no token";
    default:
        return "status " + std::to_string(status);
    }
}

std::string DescribeTokenFailure(const TokenEvent& event)
{
    std::string text = DescribeIdentityStatus(event.status) + " (status " + std::to_string(event.status) + ")";
    std::string decoded = DecodeBase64(event.details);
    // Details that do not decode to a JSON object (empty, plain text or binary) leave the text at
    // its status part.
    std::unique_ptr<json_object, JsonDeleter> answer(json_tokener_parse(decoded.c_str()));
    if (answer && json_object_is_type(answer.get(), json_type_object)) {
        std::string error = JsonMember(answer.get(), "error");
        std::string description = JsonMember(answer.get(), "error_description");
        if (!error.empty())
            text += ": " + error;
        // The separator depends on which members exist. Both give ": invalid_client - bad secret",
        // and a description alone gives ": bad secret".
        if (!description.empty())
            text += (error.empty() ? ": " : " - ") + description;
    }
    return text;
}

} // namespace ostrelctl

/*
 * Converts messaging-layer values to JSON text through a chain of type tests. It tries null,
 * booleans, numbers, lists and maps in turn, and prints anything else as the JSON string of its
 * text form. Lists and maps recurse through toJson for their elements. Map members are gathered in
 * a std::map, which sorts the keys and keeps one member per textual key, and jsonString escapes
 * both keys and strings.
 */
#include "ValueJson.h"

#include <cmath>
#include <cstdio>
#include <map>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/data/IKQNumber.h>

namespace ostrelctl {

namespace {

using namespace kqfoundation;

// A string value gives its own text, and any other type goes through ToString() inside its own
// pool scope. A non-string map key therefore becomes its printed form.
std::string text(IKQType* value)
{
    base::AutoReleasePoolScope pool;
    if (auto* string = dynamic_cast<data::IKQString*>(value))
        return string->UTF8String();
    return value->ToString()->UTF8String();
}

} // namespace

std::string toJson(IKQType* value)
{
    // A null pointer also counts as JSON null, so an absent list entry or map value prints as
    // null.
    if (!value || dynamic_cast<data::IKQNull*>(value))
        return "null";
    if (auto* boolean = dynamic_cast<data::IKQBool*>(value))
        return boolean->BoolValue() ? "true" : "false";
    if (auto* number = dynamic_cast<data::IKQNumber*>(value)) {
        // Integers print exactly. Floats get three decimals, so 2.5 prints as 2.500 and 1/3 as
        // 0.333. NaN and infinities have no JSON form and become null.
        if (!number->IsFloat())
            return std::to_string(number->LongValue());
        double real = number->DoubleValue();
        if (!std::isfinite(real))
            return "null";
        char formatted[32];
        std::snprintf(formatted, sizeof formatted, "%.3f", real);
        return formatted;
    }
    if (auto* list = dynamic_cast<data::IKQList*>(value)) {
        // Appended piece by piece: "," + toJson(...) builds a temporary that
        // GCC 12 at -O3 misreads as an overlapping copy (-Wrestrict).
        std::string json = "[";
        for (int32_t i = 0; i < list->Count(); ++i) {
            if (i)
                json += ',';
            json += toJson(list->Get(i));
        }
        json += ']';
        return json;
    }
    if (auto* map = dynamic_cast<data::IKQMap*>(value)) {
        std::map<std::string, std::string> members;
        for (auto* it = map->EntryIterator(); it->HasNext();) {
            auto pair = it->Next();
            // Two keys with equal text forms collapse into one member, and the one iterated last
            // wins.
            members[text(pair.key)] = toJson(pair.value);
        }
        std::string json = "{";
        for (const auto& [key, member] : members) {
            // A size above 1 means a member has already been written after the opening brace, so a
            // comma is needed.
            if (json.size() > 1)
                json += ',';
            json += jsonString(key);
            json += ':';
            json += member;
        }
        json += '}';
        return json;
    }
    return jsonString(text(value));
}

std::string jsonString(const std::string& text)
{
    std::string json = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': json += "\\\""; break;
        case '\\': json += "\\\\"; break;
        case '\n': json += "\\n"; break;
        case '\r': json += "\\r"; break;
        case '\t': json += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                json += escaped;
            } else {
                json += static_cast<char>(c);
            }
        }
    }
    return json + "\"";
}

std::string jsonString(const char* text)
{
    return text ? jsonString(std::string(text)) : "null";
}

} // namespace ostrelctl

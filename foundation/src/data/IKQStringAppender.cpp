/*
 * printf-style formatting onto any IKQStringAppender. AppendFormat copies literal runs of the
 * format, turns "%%" into '%', and passes each conversion to ParseSpec and then AppendConversion,
 * which read arguments from one shared va_list. Some conversions are written directly: '@' for an
 * object's description, '&' for its type name, 's' and 'S' for 8-bit and 16-bit text, and 'c' and
 * 'C' for single units. Numeric and pointer conversions are rebuilt as spec text and formatted by
 * snprintf. A '*' width or precision and any malformed spec throw KQIllegalArgument.
 */
#include <kqfoundation/data/IKQStringAppender.h>

#include <cstdio>
#include <cstring>

#include <kqfoundation/base/IKQType.h>
#include <kqfoundation/base/KQException.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/util/KQDebug.h>

namespace kqfoundation::data {

namespace {

// This is the longest spec text accepted, counting the '%'. Spec::text holds it plus a terminator.
constexpr int kMaxSpecLength = 14;
constexpr char kBlanks[] = "                "; // Padding goes out 16 blanks at a time.

void AppendBlanks(IKQStringAppender& out, long count)
{
    // A zero or negative count writes nothing, which is what happens when the text is already
    // wider than its field.
    while (count > 0) {
        long chunk = count < 16 ? count : 16;
        out.AppendAscii(kBlanks, static_cast<std::size_t>(chunk));
        count -= chunk;
    }
}

std::size_t UnitLength(const unsigned short* units)
{
    std::size_t length = 0;
    while (units[length])
        ++length;
    return length;
}

struct Spec {
    // The rebuilt spec is passed to snprintf as its format.
    char text[kMaxSpecLength + 2] {};
    int length = 0;
    bool leftJustified = false;
    long width = 0;
    // -1 means no precision was given.
    long precision = -1;
    char conversion = 0;

    void Add(char c)
    {
        if (length >= kMaxSpecLength)
            base::KQIllegalArgument::Throw("Invalid format spec");
        text[length++] = c;
        text[length] = 0;
    }
};

bool IsConversion(char c)
{
    // strchr finds the terminating 0 of its search string, so a 0 character must be rejected first
    // or a spec cut short by the format's end would pass.
    return c && std::strchr("&@CEGSXcdefginopsux", c) != nullptr;
}

// Parses the conversion that starts at the '%' `*cursor` points to;
// leaves the cursor after the conversion character.
Spec ParseSpec(const char*& cursor)
{
    Spec spec;
    spec.Add(*cursor++);
    while (*cursor == ' ' || *cursor == '#' || *cursor == '+' || *cursor == '-') {
        if (*cursor == '-')
            spec.leftJustified = true;
        spec.Add(*cursor++);
    }
    if (*cursor == '*')
        base::KQIllegalArgument::Throw("'*' not supported as field width");
    // A leading '0' is not in the flag loop, so "%05d" reads width 5 while the text keeps "05" and
    // snprintf still pads with zeros.
    while (*cursor >= '0' && *cursor <= '9') {
        spec.width = spec.width * 10 + (*cursor - '0');
        spec.Add(*cursor++);
    }
    if (*cursor == '.') {
        spec.Add(*cursor++);
        if (*cursor == '*')
            base::KQIllegalArgument::Throw("'*' not supported as field precision");
        spec.precision = 0;
        while (*cursor >= '0' && *cursor <= '9') {
            spec.precision = spec.precision * 10 + (*cursor - '0');
            spec.Add(*cursor++);
        }
    }
    // Any number of 'h' and 'l' modifiers is copied into the text. The integer case below only
    // checks whether an 'l' is present.
    while (*cursor == 'h' || *cursor == 'l')
        spec.Add(*cursor++);
    if (!IsConversion(*cursor))
        base::KQIllegalArgument::Throw("Invalid format spec");
    spec.conversion = *cursor;
    spec.Add(*cursor++);
    return spec;
}

// Strings with width and precision: at most `precision` units, padded with blanks.
template<class AppendUnits> void AppendPadded(IKQStringAppender& out, const Spec& spec, std::size_t length, AppendUnits appendUnits)
{
    if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < length)
        length = static_cast<std::size_t>(spec.precision);
    // Example: "%6.3s" with "abcdef" keeps 3 units and puts 3 blanks in front, giving "   abc".
    long padding = spec.width - static_cast<long>(length);
    if (!spec.leftJustified)
        AppendBlanks(out, padding);
    appendUnits(length);
    if (spec.leftJustified)
        AppendBlanks(out, padding);
}

void AppendLibraryFormatted(IKQStringAppender& out, const Spec& spec, va_list& arguments)
{
    char buffer[256];
    int written = 0;
    switch (spec.conversion) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        // Without a modifier an integer conversion takes a 32-bit argument;
        // "l" and "ll" take a 64-bit one (long is 64-bit here).
        if (std::strchr(spec.text, 'l'))
            written = std::snprintf(buffer, sizeof buffer, spec.text, va_arg(arguments, long long));
        else
            written = std::snprintf(buffer, sizeof buffer, spec.text, va_arg(arguments, int));
        break;
    case 'e': case 'f': case 'g': case 'E': case 'G':
        written = std::snprintf(buffer, sizeof buffer, spec.text, va_arg(arguments, double));
        break;
    case 'p':
    case 'n': { // 'n' is treated as 'p': nothing is ever written through the argument.
        void* pointer = va_arg(arguments, void*);
        if (!pointer) {
            out.AppendAscii("(null)");
            return;
        }
        char pointerSpec[kMaxSpecLength + 2];
        std::memcpy(pointerSpec, spec.text, sizeof pointerSpec);
        // The last spec character is the conversion, so "%n" becomes "%p" while flags and width
        // stay.
        pointerSpec[spec.length - 1] = 'p';
        written = std::snprintf(buffer, sizeof buffer, pointerSpec, pointer);
        break;
    }
    }
    // A formatting error appends nothing.
    if (written < 0)
        return;
    // snprintf reports the full length even when it truncates, so longer output is cut to the 255
    // characters that fit before the terminator.
    if (written >= static_cast<int>(sizeof buffer))
        written = sizeof buffer - 1;
    out.AppendAscii(buffer, static_cast<std::size_t>(written));
}

void AppendConversion(IKQStringAppender& out, const Spec& spec, va_list& arguments)
{
    switch (spec.conversion) {
    case '@': {
        auto* object = va_arg(arguments, const IKQType*);
        // A null object prints "(null)", as do null 's', 'S' and pointer arguments.
        if (object)
            object->Describe(out);
        else
            out.AppendAscii("(null)");
        return;
    }
    case '&': {
        auto* object = va_arg(arguments, const IKQType*);
        if (object)
            util::KQDebug::TypeName(typeid(*object), out);
        else
            out.AppendAscii("(null)");
        return;
    }
    case 's': {
        const char* text = va_arg(arguments, const char*);
        if (!text) {
            out.AppendAscii("(null)");
            return;
        }
        // With a precision, strnlen reads no further than that many bytes, so the text need not be
        // terminated within them.
        std::size_t length = spec.precision >= 0 ? strnlen(text, static_cast<std::size_t>(spec.precision)) : std::strlen(text);
        AppendPadded(out, spec, length, [&](std::size_t count) { out.AppendAscii(text, count); });
        return;
    }
    case 'S': {
        auto* units = va_arg(arguments, const unsigned short*);
        if (!units) {
            out.AppendAscii("(null)");
            return;
        }
        AppendPadded(out, spec, UnitLength(units), [&](std::size_t count) { out.Append(units, count); });
        return;
    }
    case 'c': {
        // 'c' and 'C' read an int because char and unsigned short arguments are promoted to int
        // when passed through "...".
        char byte = static_cast<char>(va_arg(arguments, int));
        out.AppendAscii(&byte, 1);
        return;
    }
    case 'C': {
        auto unit = static_cast<unsigned short>(va_arg(arguments, int));
        out.Append(&unit, 1);
        return;
    }
    default:
        // Everything else, meaning integers, floating point, 'p' and 'n', goes to snprintf.
        AppendLibraryFormatted(out, spec, arguments);
    }
}

}

void IKQStringAppender::Append(IKQString* string)
{
    // A null string throws KQNullPtr before its length is read.
    if (!string)
        base::KQNullPtr::Throw();
    Append(string, util::KQRange(0, string->Length()));
}

void IKQStringAppender::AppendAscii(const char* text)
{
    if (!text)
        base::KQNullPtr::Throw();
    AppendAscii(text, std::strlen(text));
}

void IKQStringAppender::AppendFormat(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // va_end must follow va_start on every exit, so it also runs before an exception is rethrown.
    try {
        AppendFormat(format, arguments);
    } catch (...) {
        va_end(arguments);
        throw;
    }
    va_end(arguments);
}

void IKQStringAppender::AppendFormat(const char* format, va_list arguments)
{
    if (!format)
        base::KQNullPtr::Throw();
    va_list args;
    // Formatting works on a copy, so the caller's list is not advanced and each conversion moves
    // the copy forward in turn.
    va_copy(args, arguments);
    try {
        const char* cursor = format;
        while (*cursor) {
            const char* run = cursor;
            while (*cursor && *cursor != '%')
                ++cursor;
            if (cursor > run)
                AppendAscii(run, static_cast<std::size_t>(cursor - run));
            if (!*cursor)
                break;
            // A "%%" pair writes one '%' and reads no argument.
            if (cursor[1] == '%') {
                AppendAscii("%", 1);
                cursor += 2;
                continue;
            }
            Spec spec = ParseSpec(cursor);
            AppendConversion(*this, spec, args);
        }
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

}

/*
 * Mutable strings keep their UTF-16 text in a builder and forward edits to it. The
 * IKQMutableString operations defined here, such as appending, whole replacement and
 * find-and-replace, use the interface's own Appender, Find, Replace and Clear, so any
 * implementation inherits them.
 */
#include <kqfoundation/data/IKQMutableString.h>

#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/Ref.h>

namespace kqfoundation::data {

using base::KQAssert;
using util::KQRange;

IKQMutableString* IKQMutableString::Append(IKQString* string)
{
    KQAssert::CheckNotNull(string);
    Appender().Append(string, KQRange(0, string->Length()));
    return this;
}

IKQMutableString* IKQMutableString::AppendFormat(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // va_end must run even when formatting throws, so the exception is caught, the list ended and
    // the exception rethrown.
    try {
        AppendFormat(format, arguments);
    } catch (...) {
        va_end(arguments);
        throw;
    }
    va_end(arguments);
    return this;
}

IKQMutableString* IKQMutableString::AppendChar(unsigned short unit)
{
    Appender().Append(&unit, 1);
    return this;
}

IKQMutableString* IKQMutableString::ReplaceAll(IKQString* string)
{
    KQAssert::CheckNotNull(string);
    // When the argument is this string, its copy is taken before Clear empties it, and the extra
    // reference keeps the argument alive while this string changes.
    Ref<IKQString> keep(string); // The argument may be this very string.
    auto copy = AdoptRef(string->Copy());
    Clear();
    return Append(copy.Get());
}

IKQString* IKQMutableString::ToImmutable()
{
    // ToImmutable autoreleases the string that CreateImmutable returns, so the caller gets no
    // reference of its own.
    return KQAutoRelease(CreateImmutable());
}

int IKQMutableString::FindAndReplace(IKQString* find, IKQString* replacement)
{
    KQAssert::CheckNotNull(find);
    KQAssert::CheckNotNull(replacement);
    int replaced = 0;
    int32_t from = 0;
    // The bound lets from equal the length, so an empty needle also matches at the very end.
    while (from <= Length()) {
        KQRange found = Find(find, KQRange(from, Length() - from));
        if (found.location < 0)
            break;
        Replace(found, replacement);
        ++replaced;
        // Searching resumes after the inserted text, so a replacement containing the needle is not
        // matched again: replacing a with aa in aaa gives aaaaaa after 3 replacements.
        from = found.location + replacement->Length();
        if (find->Length() == 0)
            ++from; // An empty needle would match at the same place for ever.
    }
    return replaced;
}

IKQMutableString* IKQMutableString::Create(int32_t capacity)
{
    KQAssert::CheckSize(capacity);
    return new data::MutableString(capacity);
}

IKQMutableString* IKQMutableString::String(int32_t capacity)
{
    return KQAutoRelease(Create(capacity));
}

MutableString::MutableString(int32_t capacity)
{
    // A capacity of zero reserves nothing.
    if (capacity > 0)
        m_builder.Reserve(capacity);
}

int32_t MutableString::Length() const
{
    return m_builder.Length();
}

unsigned short MutableString::Get(int32_t index) const
{
    KQAssert::CheckIndex(index, m_builder.Length());
    return m_builder.Units()[index];
}

void MutableString::Get(unsigned short* out, KQRange range) const
{
    KQAssert::CheckRange(range, m_builder.Length());
    KQAssert::CheckBlock(range.length, out);
    for (int32_t i = 0; i < range.length; ++i)
        out[i] = m_builder.Units()[range.location + i];
}

const unsigned short* MutableString::CharactersPtrNoCopy() const
{
    return m_builder.Units();
}

IKQMutableString* MutableString::Append(const char* bytes, std::size_t size, util::IKQEncoding* encoding)
{
    m_builder.Append(bytes, size, encoding);
    return this;
}

IKQMutableString* MutableString::AppendFormat(const char* format, va_list arguments)
{
    m_builder.AppendFormat(format, arguments);
    return this;
}

IKQMutableString* MutableString::Insert(int32_t index, IKQString* string)
{
    KQAssert::CheckNotNull(string);
    m_builder.Insert(index, string, KQRange(0, string->Length()));
    return this;
}

IKQMutableString* MutableString::Insert(int32_t index, IKQString* string, KQRange range)
{
    m_builder.Insert(index, string, range);
    return this;
}

IKQMutableString* MutableString::Insert(int32_t index, const unsigned short* units)
{
    KQAssert::CheckNotNull(units);
    // The length is the count of units before the first zero unit, and that zero is not inserted.
    std::size_t count = 0;
    while (units[count])
        ++count;
    m_builder.Insert(index, units, count);
    return this;
}

IKQMutableString* MutableString::Insert(int32_t index, const unsigned short* units, std::size_t count)
{
    m_builder.Insert(index, units, count);
    return this;
}

IKQMutableString* MutableString::Delete(KQRange range)
{
    m_builder.Delete(range);
    return this;
}

IKQMutableString* MutableString::Clear()
{
    m_builder.Clear();
    return this;
}

IKQMutableString* MutableString::TrimWhitespace()
{
    m_builder.TrimWhitespace();
    return this;
}

IKQMutableString* MutableString::Replace(KQRange range, IKQString* string)
{
    m_builder.Replace(range, string);
    return this;
}

IKQString* MutableString::CreateImmutable()
{
    return m_builder.CreateString();
}

}

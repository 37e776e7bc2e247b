/*
 * Declares mutable UTF-16 strings. The abstract interface makes every editing step a pure virtual
 * call and declares non-virtual convenience forms alongside: appending another string or one unit,
 * variadic formatting, replacing all text, and find-and-replace. MutableString is the final class
 * that implements them. Its only state is a UTF16BuilderT<255>, which also serves as the string's
 * appender. Each mutating call returns the string itself, so calls can be chained, and
 * CreateImmutable empties the string as it hands its content over.
 */
#pragma once
// Mutable strings. All mutating operations return the string itself.

#include <cstdarg>

#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/impl/UTF16Builder.h>

namespace kqfoundation::data {

class IKQMutableString : public IKQString {
public:
    using IKQString::IKQString;

    virtual IKQMutableString* Append(const char* bytes, std::size_t size, util::IKQEncoding* encoding) = 0;
    // Takes a va_list the caller has already started; the variadic overload is the form to use
    // with plain arguments.
    virtual IKQMutableString* AppendFormat(const char* format, va_list arguments) = 0;
    virtual IKQMutableString* Insert(int32_t index, IKQString* string) = 0;
    virtual IKQMutableString* Insert(int32_t index, IKQString* string, util::KQRange range) = 0;
    virtual IKQMutableString* Insert(int32_t index, const unsigned short* units) = 0;
    virtual IKQMutableString* Insert(int32_t index, const unsigned short* units, std::size_t count) = 0;
    virtual IKQMutableString* Delete(util::KQRange range) = 0;
    virtual IKQMutableString* Clear() = 0;
    virtual IKQMutableString* TrimWhitespace() = 0;
    virtual IKQMutableString* Replace(util::KQRange range, IKQString* string) = 0;
    // Hands the content to a new immutable string (owned) and leaves this one empty.
    virtual IKQString* CreateImmutable() = 0;

    IKQMutableString* Append(IKQString* string);
    IKQMutableString* AppendFormat(const char* format, ...);
    IKQMutableString* AppendChar(unsigned short unit);
    IKQMutableString* ReplaceAll(IKQString* string);
    // As CreateImmutable, autoreleased.
    IKQString* ToImmutable();
    // Returns the number of replacements; inserted text is never rescanned.
    int FindAndReplace(IKQString* find, IKQString* replacement);

    // Autoreleased / owned; a negative capacity throws "size < 0".
    static IKQMutableString* String(int32_t capacity = 0);
    static IKQMutableString* Create(int32_t capacity = 0);

    // The string as an appender (formatting straight into it).
    virtual IKQStringAppender& Appender() = 0;
};

class MutableString final : public IKQMutableString {
public:
    explicit MutableString(int32_t capacity);

    int32_t Length() const override;
    unsigned short Get(int32_t index) const override;
    void Get(unsigned short* out, util::KQRange range) const override;
    const unsigned short* CharactersPtrNoCopy() const override;

    // Overriding this overload in the derived class would hide the base's other Append and
    // AppendFormat overloads. The using declarations below bring those overloads back, so calls on
    // a MutableString see every form.
    IKQMutableString* Append(const char* bytes, std::size_t size, util::IKQEncoding* encoding) override;
    IKQMutableString* AppendFormat(const char* format, va_list arguments) override;
    IKQMutableString* Insert(int32_t index, IKQString* string) override;
    IKQMutableString* Insert(int32_t index, IKQString* string, util::KQRange range) override;
    IKQMutableString* Insert(int32_t index, const unsigned short* units) override;
    IKQMutableString* Insert(int32_t index, const unsigned short* units, std::size_t count) override;
    IKQMutableString* Delete(util::KQRange range) override;
    IKQMutableString* Clear() override;
    IKQMutableString* TrimWhitespace() override;
    IKQMutableString* Replace(util::KQRange range, IKQString* string) override;
    IKQString* CreateImmutable() override;
    // Returns the member builder itself, so text formatted through the appender lands directly in
    // this string. The reference is valid only while this object lives.
    IKQStringAppender& Appender() override { return m_builder; }

    using IKQMutableString::Append;
    using IKQMutableString::AppendFormat;

private:
    // The string's only state: the characters, length and growth all live in this builder.
    impl::UTF16BuilderT<255> m_builder;
};

}

#pragma once
// The exception family. Every failure the system reports is one of these,
// thrown by value and caught by reference. Each carries its formatted message
// and the stack trace of the place it was made. None of them is reference
// counted; they own their message and trace.

#include <kqfoundation/Forward.h>
#include <kqfoundation/base/Ref.h>
#include <kqfoundation/util/IKQLog.h>
#include <kqfoundation/util/KQRange.h>

#include <cstdarg>
#include <typeinfo>

namespace kqfoundation::base {

class IKQException {
public:
    virtual ~IKQException() = default;
    // The message (borrowed from the exception).
    virtual data::IKQString* What() const = 0;
    // The stack trace of the throw site (borrowed, may be null).
    virtual util::IKQStackTrace* Trace() const = 0;
    // Writes "%&: %@" (and "\nTrace: %@" when there is a trace) to the default log.
    virtual void Log(util::IKQLog::Level level) const;
    // Demangled dynamic class name (autoreleased).
    data::IKQString* ClassName() const;

    // Both throw a plain KQException.
    [[noreturn]] static void Throw(data::IKQString* message);
    [[noreturn]] static void Throw(const char* format, ...);
};

class KQException : public IKQException {
public:
    // Takes an immutable copy of the message and captures the stack.
    explicit KQException(data::IKQString* message);
    KQException(const KQException&) = default;
    KQException& operator=(const KQException&) = default;
    ~KQException() override;

    data::IKQString* What() const override;
    util::IKQStackTrace* Trace() const override;

    // The message as UTF-8 in pool memory (convenience for tests and logs).
    const char* UTF8What() const;

protected:
    friend class IKQException;
    struct FormatTag { };
    KQException(FormatTag, const char* format, va_list arguments);

private:
    Ref<data::IKQString> m_message;
    Ref<util::IKQStackTrace> m_trace;
};

// Declares a family member whose Throw formats its message.
#define KQ_DECLARE_EXCEPTION(Name, Base)                                    \
    class Name : public Base {                                              \
    public:                                                                 \
        using Base::Base;                                                   \
        [[noreturn]] static void Throw(const char* format, ...);            \
    }

KQ_DECLARE_EXCEPTION(KQAbort, KQException);
KQ_DECLARE_EXCEPTION(KQUnsupportedOperation, KQException);
KQ_DECLARE_EXCEPTION(KQIllegalState, KQException);
KQ_DECLARE_EXCEPTION(KQIllegalArgument, KQException);

class KQOutOfRange : public KQException {
public:
    using KQException::KQException;
    [[noreturn]] static void Throw(const char* format, ...);
    // "Index out of bounds %d  [%d:%d]" with the index and the valid range.
    [[noreturn]] static void Throw(long index, util::KQRange valid);
};

class KQBadCast : public KQException {
public:
    using KQException::KQException;
    // "Cannot cast <%&> to <%@>": the object's class, the target type's name.
    [[noreturn]] static void Throw(const std::type_info& target, IKQType* object);
};

class KQNullPtr : public KQException {
public:
    using KQException::KQException;
    [[noreturn]] static void Throw();
};

class KQOutOfMemory : public KQException {
public:
    using KQException::KQException;
    [[noreturn]] static void Throw();
};

}

namespace kqfoundation::io {
using base::KQException;
KQ_DECLARE_EXCEPTION(KQEndOfFile, KQException);
KQ_DECLARE_EXCEPTION(KQTimeOut, KQException);
}

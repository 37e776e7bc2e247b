/*
 * Declares the boolean and null value types. The abstract faces hand out shared instances, and the
 * final classes can only be built with the immortal tag, so Retain, Release and AutoRelease never
 * change or destroy them.
 */
#pragma once

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::data {

// Booleans: two immortal singletons, compared by identity.
class IKQBool : public IKQType {
public:
    using IKQType::IKQType;
    virtual bool BoolValue() const = 0;

    static IKQBool* True();
    static IKQBool* False();
    // Creates nothing: the result is one of the two shared instances, so a pointer comparison with
    // True() is enough.
    static IKQBool* Bool(bool value) { return value ? True() : False(); }
};

class Bool final : public IKQBool {
public:
    constexpr Bool(base::immortal_t tag, bool value) : IKQBool(tag), m_value(value) { }
    bool BoolValue() const override { return m_value; }
    void Describe(IKQStringAppender& out) const override;

private:
    bool m_value;
};

// Null: one immortal singleton.
class IKQNull : public IKQType {
public:
    using IKQType::IKQType;
    static IKQNull* Null();
};

class Nil final : public IKQNull {
public:
    using IKQNull::IKQNull;
    void Describe(IKQStringAppender& out) const override;
};

}

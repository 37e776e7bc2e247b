#pragma once
// Numbers: 64-bit integers and doubles. The values -1 … 9 are immortal cached
// Int objects; every factory returns them without allocating, and a double
// zero (of either sign) is the cached Int 0.

#include <cstdint>

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::data {

class IKQNumber : public IKQType {
public:
    using IKQType::IKQType;

    virtual int32_t IntValue() const = 0;
    virtual int64_t LongValue() const = 0;
    virtual double DoubleValue() const = 0;
    virtual bool IsFloat() const = 0;
    virtual bool Is64Bit() const = 0;

    // Numerically equal numbers are equal (Int 3 equals Double 3.0; NaN equals NaN).
    bool Equals(IKQType* other) const override;

    // Owned.
    static IKQNumber* CreateInt(int32_t value);
    static IKQNumber* CreateLong(int64_t value);
    static IKQNumber* CreateDouble(double value);
    // Autoreleased.
    static IKQNumber* Int(int32_t value);
    static IKQNumber* Long(int64_t value);
    static IKQNumber* Double(double value);
    static IKQNumber* Zero();

    static constexpr int kCacheMin = -1;
    static constexpr int kCacheMax = 9;
};

class Int final : public IKQNumber {
public:
    explicit Int(int64_t value) : m_value(value) { }
    constexpr Int(base::immortal_t tag, int64_t value) : IKQNumber(tag), m_value(value) { }

    int32_t IntValue() const override { return static_cast<int32_t>(m_value); }
    int64_t LongValue() const override { return m_value; }
    double DoubleValue() const override { return static_cast<double>(m_value); }
    bool IsFloat() const override { return false; }
    bool Is64Bit() const override { return m_value < INT32_MIN || m_value > INT32_MAX; }
    uint32_t Hash() const override;
    void Describe(IKQStringAppender& out) const override;

private:
    int64_t m_value;
};

class Double final : public IKQNumber {
public:
    explicit Double(double value) : m_value(value) { }

    int32_t IntValue() const override;
    int64_t LongValue() const override;
    double DoubleValue() const override { return m_value; }
    bool IsFloat() const override { return true; }
    bool Is64Bit() const override { return true; }
    uint32_t Hash() const override;
    void Describe(IKQStringAppender& out) const override;

private:
    double m_value;
};

}

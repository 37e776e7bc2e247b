#pragma once
// Points in time: seconds since 1970-01-01 00:00:00 UTC, as a double.

#include <cstdint>

#include <kqfoundation/base/IKQType.h>

namespace kqfoundation::util {

class IKQDate : public IKQType {
public:
    using IKQType::IKQType;

    virtual double GetTime() const = 0;
    // Seconds x 1000 rounded half away from zero; values beyond the 64-bit
    // range saturate.
    virtual int64_t GetMillis() const = 0;

    // Equal when GetTime() is equal.
    bool Equals(IKQType* other) const override;
    // The seconds truncated to an integer.
    uint32_t Hash() const override;
    // The C library's 24-character local-time text ("Thu Jan  1 00:00:00 1970"),
    // or the seconds in "%f" form when the date cannot be shown that way.
    void Describe(data::IKQStringAppender& out) const override;

    // Owned / autoreleased.
    static IKQDate* Create(double seconds);
    static IKQDate* Date(double seconds);
    // The current time of day in seconds (microsecond resolution).
    static double Now();
};

class Date final : public IKQDate {
public:
    explicit Date(double seconds) : m_seconds(seconds) { }

    double GetTime() const override { return m_seconds; }
    int64_t GetMillis() const override;

private:
    double m_seconds;
};

}

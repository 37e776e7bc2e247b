/*
 * Number objects. Small integers come from a fixed immortal table, and other integers and doubles
 * are allocated as data::Int or data::Double. Equals compares as integers when neither side is a
 * float and as doubles otherwise. The hashes are built so that an integral double hashes like the
 * equal integer. The Create functions return an owned reference or the shared cached object, and
 * Int, Long and Double autorelease it.
 */
#include <kqfoundation/data/IKQNumber.h>

#include <cmath>

#include <kqfoundation/data/IKQStringAppender.h>

namespace kqfoundation::data {

namespace {

// Immortal, constant-initialised and never destroyed: usable from any static
// initialiser or destructor.
union CachedInt {
    constexpr explicit CachedInt(int64_t v) : value(base::immortal, v) { }
    ~CachedInt() { }
    data::Int value;
};

// The table holds -1 through 9 in order. Cached indexes it by value - kCacheMin, so with the table
// starting at -1 the value 3 sits at index 4.
constinit CachedInt g_smallNumbers[] = {
    CachedInt(-1), CachedInt(0), CachedInt(1), CachedInt(2), CachedInt(3), CachedInt(4),
    CachedInt(5), CachedInt(6), CachedInt(7), CachedInt(8), CachedInt(9),
};
static_assert(std::size(g_smallNumbers) == IKQNumber::kCacheMax - IKQNumber::kCacheMin + 1);

IKQNumber* Cached(int64_t value)
{
    if (value < IKQNumber::kCacheMin || value > IKQNumber::kCacheMax)
        return nullptr;
    return &g_smallNumbers[value - IKQNumber::kCacheMin].value;
}

// Converts a double to an integer type, truncating toward zero; values that
// do not fit (and NaN) give `outside` instead of undefined behaviour.
template<class T> T Truncate(double value, T outside)
{
    if (!(value > static_cast<double>(std::numeric_limits<T>::min()) - 1.0
            && value < static_cast<double>(std::numeric_limits<T>::max()) + 1.0))
        return outside;
    return static_cast<T>(value);
}

uint32_t ToUnsigned32(double value)
{
    if (!(value >= 0.0 && value < 4294967296.0))
        return 0;
    return static_cast<uint32_t>(value);
}

}

bool IKQNumber::Equals(IKQType* other) const
{
    if (other == this)
        return true;
    auto* number = dynamic_cast<IKQNumber*>(other);
    if (!number)
        return false;
    if (!IsFloat() && !number->IsFloat())
        return LongValue() == number->LongValue();
    double a = DoubleValue();
    double b = number->DoubleValue();
    // NaN never equals itself under ==, so two NaNs are counted as equal explicitly here.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b;
}

IKQNumber* IKQNumber::CreateInt(int32_t value)
{
    return CreateLong(value);
}

IKQNumber* IKQNumber::CreateLong(int64_t value)
{
    if (IKQNumber* cached = Cached(value))
        return cached;
    return new data::Int(value);
}

IKQNumber* IKQNumber::CreateDouble(double value)
{
    // Both 0.0 and -0.0 compare equal to 0.0 and return the cached integer 0, so the result
    // reports IsFloat() as false.
    if (value == 0.0)
        return Cached(0);
    return new data::Double(value);
}

IKQNumber* IKQNumber::Int(int32_t value)
{
    return KQAutoRelease(CreateInt(value));
}

IKQNumber* IKQNumber::Long(int64_t value)
{
    return KQAutoRelease(CreateLong(value));
}

IKQNumber* IKQNumber::Double(double value)
{
    return KQAutoRelease(CreateDouble(value));
}

IKQNumber* IKQNumber::Zero()
{
    return Cached(0);
}

uint32_t Int::Hash() const
{
    uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(m_value));
    uint32_t sign = m_value < 0 ? 0xFFFFFFFFu : 0u;
    // For a negative value, adding all-ones and then flipping every bit negates the low 32 bits,
    // so the hash is the magnitude modulo 2^32. Example: -5 gives 0xFFFFFFFB, plus 0xFFFFFFFF is
    // 0xFFFFFFFA, and xor 0xFFFFFFFF gives 5, the same as for 5.
    return (low + sign) ^ sign;
}

void Int::Describe(IKQStringAppender& out) const
{
    out.AppendFormat("%lld", static_cast<long long>(m_value));
}

int32_t Double::IntValue() const
{
    return Truncate<int32_t>(m_value, INT32_MIN);
}

int64_t Double::LongValue() const
{
    return Truncate<int64_t>(m_value, INT64_MIN);
}

uint32_t Double::Hash() const
{
    // Hashing the magnitude and its integral part gives 5.0 and -5.0 the hash 5 with a zero
    // fraction term. This matches Int::Hash for the equal integers below 4294967295 that Equals
    // accepts. Infinity and NaN make both terms NaN, which ToUnsigned32 turns into 0.
    double magnitude = std::fabs(m_value);
    double whole = std::floor(magnitude);
    double high = std::fmod(whole, 4294967295.0);
    double low = (magnitude - whole) * 4294967295.0;
    return ToUnsigned32(high) + ToUnsigned32(low);
}

void Double::Describe(IKQStringAppender& out) const
{
    out.AppendFormat("%f", m_value);
}

}

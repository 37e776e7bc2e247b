/*
 * Parses "major.minor.micro[.special]" one UTF-16 unit at a time with an eight-state machine.
 * Halving the state gives the index of the part being filled: 0 and 1 fill major, 2 and 3 minor, 4
 * and 5 micro. The finished parts go to IVersion::Version, which checks their ranges again.
 */
#include <merx/extension/Version.h>

namespace merx::extension {

using kqfoundation::base::KQIllegalArgument;

namespace {

// States of the parser: before and in each of the four parts.
enum State { BeforeMajor, InMajor, BeforeMinor, InMinor, BeforeMicro, InMicro, BeforeSpecial, InSpecial };

// A part holding nine digits takes no more.
constexpr int32_t kLargestGrowingPart = 100000000;

bool IsDigit(unsigned short unit)
{
    return unit >= '0' && unit <= '9';
}

// A part of 100000000 or more already has nine digits, so a tenth digit is refused. For example,
// 123456789 cannot grow. This keeps the multiplication below within int32_t.
void CheckRoomForDigit(int32_t part)
{
    if (part >= kLargestGrowingPart)
        KQIllegalArgument::Throw("A version part may only have up to 9 digits (0 - 999999999)");
}

[[noreturn]] void WrongPosition(int32_t position, unsigned short unit, IKQString* text)
{
    KQIllegalArgument::Throw("Wrong symbol at pos %d ('%C) for version declaration '%@'", position, unit, text);
}

[[noreturn]] void NotANumber(unsigned short unit)
{
    KQIllegalArgument::Throw("Wrong symbol '%C' in version: Must be a number", unit);
}

}

IVersion* VersionParser::Parse(IKQString* text)
{
    kqfoundation::base::KQAssert::CheckNotNull(text);
    int32_t parts[3] = { 0, 0, 0 };
    Ref<kqfoundation::data::IKQMutableString> special;
    int state = BeforeMajor;
    for (int32_t position = 0; position < text->Length(); ++position) {
        unsigned short unit = text->Get(position);
        switch (state) {
        // Each part must start with a digit. A leading or doubled "." is reported with its
        // position.
        case BeforeMajor:
        case BeforeMinor:
        case BeforeMicro:
            if (unit == '.')
                WrongPosition(position, unit, text);
            if (!IsDigit(unit))
                NotANumber(unit);
            parts[state / 2] = unit - '0';
            ++state;
            break;
        case InMajor:
        case InMinor:
        case InMicro:
            // A "." after digits moves on to the next part's Before state; after micro it moves to
            // BeforeSpecial.
            if (unit == '.') {
                ++state;
                break;
            }
            CheckRoomForDigit(parts[state / 2]);
            if (!IsDigit(unit))
                NotANumber(unit);
            parts[state / 2] = parts[state / 2] * 10 + (unit - '0');
            break;
        case BeforeSpecial:
            if (unit == '.')
                WrongPosition(position, unit, text);
            // The special part may start with any unit except ".", including letters.
            special = kqfoundation::AdoptRef(kqfoundation::data::IKQMutableString::Create());
            special->AppendChar(unit);
            state = InSpecial;
            break;
        default: // InSpecial
            if (unit == '.')
                WrongPosition(position, unit, text);
            special->AppendChar(unit);
        }
    }
    // Only states that have just taken a digit or a special unit are accepted. "1" gives 1.0.0 and
    // "1.2" gives 1.2.0. "", "1." and "1.2.3." throw.
    if (state != InMajor && state != InMinor && state != InMicro && state != InSpecial)
        KQIllegalArgument::Throw("Invalid version declaration '%@'", text);
    Ref<IKQString> specialText = special ? kqfoundation::AdoptRef(special->Copy()) : Ref<IKQString>();
    return IVersion::Version(parts[0], parts[1], parts[2], specialText);
}

}

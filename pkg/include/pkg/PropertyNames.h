#pragma once

namespace pkg {

// Property names (ZPKPropertyName). 0..2 live in an entry's central header,
// 1000 is the archive comment, 2000..2002 are the generic properties kept in
// the package's properties file.
enum ZPKPropertyName : int {
    kPropDOSDate = 0,          // hexadecimal text of the 16-bit value, low byte first
    kPropDOSTime = 1,          // likewise
    kPropMacTypeCreator = 2,   // hexadecimal text of the 8 bytes of extra field 0x2705
    kPropArchiveComment = 1000,
    kPropDateTime = 2000,      // key "datetime"
    kPropMacType = 2001,       // key "mac_type"
    kPropMacCreator = 2002,    // key "mac_creator"
};

inline constexpr bool isGenericProperty(int name)
{
    return name == kPropDateTime || name == kPropMacType || name == kPropMacCreator;
}

} // namespace pkg

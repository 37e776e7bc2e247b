/*
 * Checks that ValueCast returns the same pointer as dynamic_cast for six interfaces, over a table
 * of values built through the public factories plus a null pointer. SCOPED_TRACE tags each failure
 * with the case name, so one loop covers the whole table and a mismatch still shows which value
 * caused it.
 */
#include "TestSupport.h"

#include <string>
#include <vector>

#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQData.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQMutableString.h>
#include <kqfoundation/data/ValueCast.h>
#include <kqfoundation/util/IKQEncoding.h>

using namespace kqfoundation;
using namespace kqfoundation::data;

namespace {

class ValueCastTest : public kqtest::PoolTest { };

// Every value class the wire and the hosts make, each asked for every
// interface: the quick way must answer exactly what dynamic_cast answers,
// pointer for pointer.
TEST_F(ValueCastTest, AnswersAsDynamicCastForEveryValueClass)
{
    // Two 16-bit code units, passed with a count of 2, so the string is built from 16-bit storage
    // rather than the 8-bit storage of the case above it.
    const unsigned short wide[] = { 0x4E2D, 0x6587 };
    IKQType* keys[] = { KQSTR("k") };
    IKQType* values[] = { KQSTR("v") };
    // The mutable map and list are given one entry each, so they match the single entry held by
    // their immutable counterparts.
    IKQMutableMap* mutableMap = IKQMutableMap::Map();
    mutableMap->Set(KQSTR("k"), KQSTR("v"));
    IKQMutableList* mutableList = IKQMutableList::List();
    mutableList->Add(KQSTR("v"));
    const std::vector<std::pair<std::string, IKQType*>> cases = {
        { "8-bit string", IKQString::UTF8String("ascii") },
        { "16-bit string", IKQString::String(wide, 2) },
        { "literal", KQSTR("literal") },
        { "mutable string", IKQMutableString::String() },
        { "int", IKQNumber::Int(123456) },
        { "small int", IKQNumber::Int(3) },
        { "double", IKQNumber::Double(2.5) },
        { "map", IKQMap::Map(keys, values, 1) },
        { "mutable map", mutableMap },
        { "list", IKQList::List(1, values) },
        { "mutable list", mutableList },
        { "data", IKQData::Data("xy", 2) },
        { "bool", IKQBool::True() },
        { "null", IKQNull::Null() },
        { "nothing", nullptr },
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        // For the nothing case, dynamic_cast of a null pointer yields null, so ValueCast must also
        // return null instead of failing.
        EXPECT_EQ(ValueCast<IKQString>(value), dynamic_cast<IKQString*>(value));
        EXPECT_EQ(ValueCast<IKQNumber>(value), dynamic_cast<IKQNumber*>(value));
        EXPECT_EQ(ValueCast<IKQMap>(value), dynamic_cast<IKQMap*>(value));
        EXPECT_EQ(ValueCast<IKQMutableMap>(value), dynamic_cast<IKQMutableMap*>(value));
        EXPECT_EQ(ValueCast<IKQList>(value), dynamic_cast<IKQList*>(value));
        EXPECT_EQ(ValueCast<IKQData>(value), dynamic_cast<IKQData*>(value));
    }
}

}

#pragma once
// The foundation pieces every part of the agent uses.

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQMutableSet.h>
#include <kqfoundation/data/IKQIterator.h>
#include <kqfoundation/thread/KQSynchronized.h>
#include <kqfoundation/data/ValueCast.h>

namespace talvo_kta {

using kqfoundation::IKQType;
using kqfoundation::Ref;
using kqfoundation::AdoptRef;
using kqfoundation::data::IKQBool;
using kqfoundation::data::IKQList;
using kqfoundation::data::IKQMap;
using kqfoundation::data::IKQMutableList;
using kqfoundation::data::IKQMutableMap;
using kqfoundation::data::IKQMutableString;
using kqfoundation::data::IKQMutableSet;
using kqfoundation::data::IKQNull;
using kqfoundation::data::IKQNumber;
using kqfoundation::data::IKQString;

// The parameter `key` of `map` as a T: KQBadCast when it has another type,
// null when absent.
template<class T> T* OptionalValue(IKQMap* map, IKQType* key)
{
    IKQType* value = map->Get(key);
    if (!value)
        return nullptr;
    auto* typed = kqfoundation::data::ValueCast<T>(value);
    if (!typed)
        kqfoundation::base::KQBadCast::Throw(typeid(T), value);
    return typed;
}

// As OptionalValue, and KQNullPtr when absent.
template<class T> T* RequiredValue(IKQMap* map, IKQType* key)
{
    T* value = OptionalValue<T>(map, key);
    if (!value)
        kqfoundation::base::KQAssert::BailNullPtr();
    return value;
}

}

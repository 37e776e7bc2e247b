#pragma once
// Downcasts of values to the interfaces the wire carries (strings, numbers,
// maps, lists): the common concrete classes are recognised by their
// type_info first, and only other classes walk the class tree. A
// dynamic_cast compares class names at every step of the tree where it does
// not match, and the request path asks for a handful of casts per call. The
// type_info objects are compared by address (one per class in a program or
// library that links this code once); a class met through another copy of
// it misses and takes the tree walk, with the same answer.

#include <typeinfo>

#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/data/List.h>
#include <kqfoundation/data/Map.h>
#include <kqfoundation/data/MutableList.h>
#include <kqfoundation/data/MutableMap.h>
#include <kqfoundation/impl/KQLiteral.h>

namespace kqfoundation::data {

namespace detail {

// T* of `value`, trying the concrete classes `Common` by type_info first.
template<class T, class... Common> T* CastKnowing(IKQType* value)
{
    if (!value)
        return nullptr;
    const std::type_info* type = &typeid(*value);
    T* found = nullptr;
    ((type == &typeid(Common) && (found = static_cast<Common*>(value))) || ...);
    return found ? found : dynamic_cast<T*>(value);
}

}

// As dynamic_cast<T*>(value): null for null and for objects of other classes.
template<class T> T* ValueCast(IKQType* value)
{
    return dynamic_cast<T*>(value);
}

template<> inline IKQString* ValueCast<IKQString>(IKQType* value)
{
    return detail::CastKnowing<IKQString, Latin1String, UTF16String, impl::KQLiteral>(value);
}

template<> inline IKQNumber* ValueCast<IKQNumber>(IKQType* value)
{
    return detail::CastKnowing<IKQNumber, Int, Double>(value);
}

template<> inline IKQMutableMap* ValueCast<IKQMutableMap>(IKQType* value)
{
    return detail::CastKnowing<IKQMutableMap, MutableMap>(value);
}

template<> inline IKQMap* ValueCast<IKQMap>(IKQType* value)
{
    return detail::CastKnowing<IKQMap, MutableMap, Map>(value);
}

template<> inline IKQList* ValueCast<IKQList>(IKQType* value)
{
    return detail::CastKnowing<IKQList, MutableList, List>(value);
}

}

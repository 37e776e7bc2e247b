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

// As dynamic_cast<T*>(value): null for null and for objects of other classes.
template<class T> T* ValueCast(IKQType* value)
{
    return dynamic_cast<T*>(value);
}

template<> inline IKQString* ValueCast<IKQString>(IKQType* value)
{
    if (!value)
        return nullptr;
    const std::type_info* type = &typeid(*value);
    if (type == &typeid(Latin1String))
        return static_cast<Latin1String*>(value);
    if (type == &typeid(UTF16String))
        return static_cast<UTF16String*>(value);
    if (type == &typeid(impl::KQLiteral))
        return static_cast<impl::KQLiteral*>(value);
    return dynamic_cast<IKQString*>(value);
}

template<> inline IKQNumber* ValueCast<IKQNumber>(IKQType* value)
{
    if (!value)
        return nullptr;
    const std::type_info* type = &typeid(*value);
    if (type == &typeid(Int))
        return static_cast<Int*>(value);
    if (type == &typeid(Double))
        return static_cast<Double*>(value);
    return dynamic_cast<IKQNumber*>(value);
}

template<> inline IKQMutableMap* ValueCast<IKQMutableMap>(IKQType* value)
{
    if (!value)
        return nullptr;
    if (&typeid(*value) == &typeid(MutableMap))
        return static_cast<MutableMap*>(value);
    return dynamic_cast<IKQMutableMap*>(value);
}

template<> inline IKQMap* ValueCast<IKQMap>(IKQType* value)
{
    if (!value)
        return nullptr;
    const std::type_info* type = &typeid(*value);
    if (type == &typeid(MutableMap))
        return static_cast<MutableMap*>(value);
    if (type == &typeid(Map))
        return static_cast<Map*>(value);
    return dynamic_cast<IKQMap*>(value);
}

template<> inline IKQList* ValueCast<IKQList>(IKQType* value)
{
    if (!value)
        return nullptr;
    const std::type_info* type = &typeid(*value);
    if (type == &typeid(MutableList))
        return static_cast<MutableList*>(value);
    if (type == &typeid(List))
        return static_cast<List*>(value);
    return dynamic_cast<IKQList*>(value);
}

}

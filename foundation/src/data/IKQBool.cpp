/*
 * Provides the shared true, false and null objects, each built on the first call of its getter and
 * returned from then on, and writes them out as the words true, false and null.
 */
#include <kqfoundation/data/IKQBool.h>

#include <kqfoundation/base/KQStaticInstance.h>
#include <kqfoundation/data/IKQStringAppender.h>

namespace kqfoundation::data {

IKQBool* IKQBool::True()
{
    static base::KQStaticInstance<data::Bool> s_true(true);
    return s_true.Get();
}

IKQBool* IKQBool::False()
{
    static base::KQStaticInstance<data::Bool> s_false(false);
    return s_false.Get();
}

void Bool::Describe(IKQStringAppender& out) const
{
    out.AppendAscii(m_value ? "true" : "false");
}

IKQNull* IKQNull::Null()
{
    static base::KQStaticInstance<Nil> s_null;
    return s_null.Get();
}

void Nil::Describe(IKQStringAppender& out) const
{
    out.AppendAscii("null");
}

}

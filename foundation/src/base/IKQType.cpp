#include <kqfoundation/base/IKQType.h>

#include <typeinfo>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/impl/KQProtector.h>
#include <kqfoundation/impl/UTF16Builder.h>
#include <kqfoundation/util/KQDebug.h>

namespace kqfoundation {

IKQType::~IKQType() noexcept(false) = default;

bool IKQType::Equals(IKQType* other) const
{
    return this == other;
}

uint32_t IKQType::Hash() const
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
}

void IKQType::Describe(data::IKQStringAppender& out) const
{
    out.AppendFormat("<%& %#p>", this, this);
}

IKQType* IKQType::Retain()
{
    if (m_refCount.load(std::memory_order_relaxed) >= 0)
        m_refCount.fetch_add(1);
    return this;
}

void IKQType::Release()
{
    int32_t count = m_refCount.load(std::memory_order_acquire);
    if (count < 0)
        return;
    // The last reference: no other thread holds one with which it could
    // retain the object again, and the acquire load orders the releases of
    // the references dropped before, so the locked decrement can be skipped.
    if (count == 1 || m_refCount.fetch_sub(1) - 1 <= 0)
        KQ_PROTECT(delete this);
}

IKQType* IKQType::AutoRelease()
{
    if (m_refCount.load(std::memory_order_relaxed) >= 0)
        KQ_PROTECT(base::AutoReleasePool::Add(this));
    return this;
}

data::IKQString* IKQType::ClassName() const
{
    return ClassNameOf(this);
}

data::IKQString* IKQType::ClassNameOf(const IKQType* object)
{
    if (!object)
        return KQSTR("<nullptr>");
    return util::KQDebug::TypeName(typeid(*object));
}

data::IKQString* IKQType::ToString() const
{
    impl::UTF16BuilderT<255> builder;
    Describe(builder);
    return builder.ToString();
}

}

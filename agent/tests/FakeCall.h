#pragma once
// A served call made by hand, for request classes and the queue manager to
// run without a connection: it answers nothing and cannot be parked.

#include <kqfoundation/base/Ref.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/ncomm/INCHost.h>

namespace kqtest {

class FakeCall : public kqfoundation::ncomm::INCHost::IRequest {
public:
    FakeCall(const char* call, kqfoundation::data::IKQMap* params)
        : m_call(kqfoundation::data::IKQString::UTF8String(call))
        , m_params(params)
        , m_results(kqfoundation::data::IKQMutableMap::Map())
    {
    }
    kqfoundation::ncomm::INCHost* Host() override { return nullptr; }
    kqfoundation::data::IKQString* Call() override { return m_call; }
    kqfoundation::data::IKQMap* Params() override { return m_params; }
    kqfoundation::data::IKQMutableMap* Results() override { return m_results; }
    bool Succeeded() override { return true; }
    void Fail(kqfoundation::base::IKQException&) override { }
    void SetProgress(kqfoundation::data::IKQString*, double) override { }

private:
    kqfoundation::Ref<kqfoundation::data::IKQString> m_call;
    kqfoundation::Ref<kqfoundation::data::IKQMap> m_params;
    kqfoundation::Ref<kqfoundation::data::IKQMutableMap> m_results;
};

}

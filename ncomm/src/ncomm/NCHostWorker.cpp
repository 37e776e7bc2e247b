/*
 * Serves one host connection in stages. Open sends the preamble, then the peer's preamble is
 * checked and handshake info is sent back, then the peer's handshake is read, and after that each
 * request is read, executed and answered. ServeReady runs one step per call, so the loop can call
 * it whenever the descriptor is readable, while Run calls it repeatedly on a dedicated thread.
 * Writes take m_writeLock because progress reports and parked answers can come from other threads.
 * Parked requests stay in m_parked until answered and are detached when the connection ends.
 */
#include <kqfoundation/ncomm/NCHost.h>
#include <kqfoundation/base/KQAssert.h>
#include <kqfoundation/base/KQException.h>

#include <kqfoundation/base/IKQAutoReleasePool.h>
#include <kqfoundation/data/IKQBool.h>
#include <kqfoundation/data/IKQList.h>
#include <kqfoundation/data/IKQMutableList.h>
#include <kqfoundation/data/IKQMutableMap.h>
#include <kqfoundation/data/IKQNumber.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/io/IKQBufferedReader.h>
#include <kqfoundation/io/IKQBufferedWriter.h>
#include <kqfoundation/io/IKQNamedPipe.h>
#include <kqfoundation/io/MemoryChannel.h>
#include <kqfoundation/io/IKQSerializer.h>
#include <kqfoundation/ncomm/NCUtils.h>
#include <kqfoundation/util/KQLog.h>
#include <kqfoundation/data/ValueCast.h>

namespace kqfoundation::ncomm {

namespace {

// The size used for both the read buffer and the write buffer.
constexpr long kHostBufferBytes = 32768;
// How long the thread that answers a parked call waits for a peer that does
// not take the whole answer: a waiting poller reads at once, and an answer
// larger than the socket's buffer must still arrive whole.
constexpr double kParkedAnswerPatience = 2.0;

// The first element of every response list; the client's Call switches on the same numbers.
enum Status : int32_t { kSucceeded = 0, kFailed = 1, kProgress = 2 };

data::IKQList* Response(int32_t status, data::IKQMap* payload)
{
    data::IKQMutableList* response = data::IKQMutableList::List(2);
    response->Add(data::IKQNumber::Int(status));
    response->Add(payload);
    return response;
}

}

INCHost::PreparedAnswer INCHost::PrepareAnswer(data::IKQMap* results)
{
    base::KQAssert::CheckNotNull(results);
    base::AutoReleasePoolScope pool;
    io::MemoryChannel* out = io::MemoryChannel::Channel();
    // Serializes once into memory so the same bytes can be sent to many parked requests. The
    // serializer's input side is a fresh empty channel, because only writing happens here.
    io::IKQSerializer::ZV4Serializer(io::MemoryChannel::Channel(), out)->Serialize(Response(kSucceeded, results))->Flush();
    return std::make_shared<const std::vector<unsigned char>>(out->Bytes(), out->Bytes() + out->Size());
}

NCHost::Worker::Worker(NCHost* host, io::IKQChannel* channel)
    : m_host(host)
    , m_channel(channel)
{
    // Paired with RemoveConnection in the destructor, so the host's count follows the lifetime of
    // its workers.
    m_host->AddConnection();
}

NCHost::Worker::~Worker()
{
    try {
        // Errors from Close are swallowed, so the connection count is still lowered.
        m_channel->Close();
    } catch (...) {
    }
    m_host->RemoveConnection();
}

void NCHost::Worker::Run()
{
    IDelegate* delegate = m_host->Delegate();
    delegate->ThreadAttach();
    try {
        // On a thread of its own each step simply waits for its input.
        if (Start()) {
            while (ServeReady()) {
            }
        }
    } catch (...) {
        delegate->ThreadDetach();
        throw;
    }
    delegate->ThreadDetach();
}

bool NCHost::Worker::Start()
{
    try {
        Open();
        return true;
    } catch (base::IKQException& error) {
        m_host->Delegate()->NCommError(error);
        return false;
    }
}

bool NCHost::Worker::ServeReady()
{
    try {
        try {
            switch (m_stage) {
            case Stage::kAwaitingPreamble:
                AcceptPreamble();
                // When the peer's handshake arrived in the same read as its preamble, it is
                // handled now, because the descriptor will not report those bytes again.
                if (m_bufferedReader->Buffered() == 0)
                    return true;
                [[fallthrough]];
            case Stage::kAwaitingHandshake:
                AcceptHandshake();
                break;
            case Stage::kServing:
                // False means the client left or sent the end marker.
                if (!HandleRequest()) {
                    DetachParked();
                    return false;
                }
                break;
            }
            // Requests that came with the same read: nobody would hear of
            // them again, the descriptor has nothing more to report.
            while (m_bufferedReader->Buffered() > 0) {
                if (!HandleRequest()) {
                    DetachParked();
                    return false;
                }
            }
            return true;
        } catch (base::IKQException& error) {
            DetachParked();
            m_host->Delegate()->NCommError(error);
            return false;
        }
    } catch (...) {
        DetachParked();
        throw;
    }
}

int NCHost::Worker::Descriptor() const
{
    return m_channel->OSHandle();
}

void NCHost::Worker::DetachParked()
{
    for (auto& request : m_parked)
        request->Detach();
    m_parked.clear();
}

std::size_t NCHost::Worker::SendNow(const void* bytes, std::size_t size)
{
    std::lock_guard guard(m_writeLock);
    // Nothing of ours may wait in the buffer ahead of these bytes: answers
    // are flushed as they are made, so this holds unless the stream broke.
    if (!m_pipe || !m_bufferedWriter || m_bufferedWriter->Buffered() != 0)
        return 0;
    std::size_t sent = m_pipe->SendWithin(bytes, size, kParkedAnswerPatience);
    // A partial send leaves a broken frame on the stream, so the pipe is shut down to end the
    // connection.
    if (sent < size)
        m_pipe->Shutdown();
    return sent;
}

void NCHost::Worker::Open()
{
    io::IKQBufferedReader* reader = io::IKQBufferedReader::Reader(m_channel, kHostBufferBytes);
    io::IKQChannel* writer = io::IKQBufferedWriter::Writer(m_channel, kHostBufferBytes);
    m_reader = reader;
    m_bufferedReader = static_cast<io::BufferedReader*>(reader);
    m_writer = writer;
    // Looked up once: parked answers go out through them, many per event.
    m_pipe = dynamic_cast<io::IKQNamedPipe*>(m_channel.Get());
    m_bufferedWriter = dynamic_cast<io::BufferedWriter*>(writer);
    NCUtils::SendPreamble(writer);
    m_stage = Stage::kAwaitingPreamble;
}

void NCHost::Worker::AcceptPreamble()
{
    NCUtils::CheckPreamble(m_reader);
    m_serializer = io::IKQSerializer::ZV4Serializer(m_reader, m_writer);
    m_serializer->Serialize(NCUtils::HandshakeInfo());
    m_serializer->Flush();
    m_stage = Stage::kAwaitingHandshake;
}

void NCHost::Worker::AcceptHandshake()
{
    m_peer = AdoptRef(NCUtils::ReceiveHandshake(m_serializer)->Copy());
    m_stage = Stage::kServing;
}

bool NCHost::Worker::HandleRequest()
{
    // A client that leaves between requests (its process ended, or it
    // dropped a pooled connection) is normal operation, not a failure.
    if (!m_bufferedReader->AwaitInput()) {
        util::KQLog::Debug("KQNative connection ended by the client after %d requests", m_requests.load());
        return false;
    }
    base::AutoReleasePoolScope pool;
    IKQType* value = m_serializer->Deserialize();
    if (auto* list = data::ValueCast<data::IKQList>(value)) {
        Ref<Request> request = AdoptRef(BuildRequest(list));
        m_host->ExecuteRequest(request);
        if (request->Parked()) {
            // Answered by another thread, maybe already.
            std::erase_if(m_parked, [](const Ref<Request>& parked) { return parked->Answered(); });
            if (!request->Answered())
                m_parked.push_back(request);
        } else {
            // Locked because a parked answer or a progress report from another thread may write at
            // the same moment.
            std::lock_guard guard(m_writeLock);
            m_serializer->Serialize(Response(request->Succeeded() ? kSucceeded : kFailed, request->Results()));
            m_serializer->Flush();
        }
        ++m_requests;
        return true;
    }
    if (dynamic_cast<data::IKQNull*>(value)) {
        util::KQLog::Info("KQNative received 'End of Transmission'.");
        return false;
    }
    // Anything other than a request list or the null end marker is a protocol error.
    base::IKQException::Throw("KQNative bad request: %@", value);
}

NCHost::Request* NCHost::Worker::BuildRequest(data::IKQList* list)
{
    // A request must be exactly a call string followed by a params map; any other shape throws.
    auto* call = list->Count() == 2 ? data::ValueCast<data::IKQString>(list->Get(0)) : nullptr;
    auto* params = list->Count() == 2 ? data::ValueCast<data::IKQMap>(list->Get(1)) : nullptr;
    if (!call || !params)
        base::IKQException::Throw("KQNative bad request: %@", list);
    return new Request(this, call, params);
}

void NCHost::Worker::SendProgress(Request* request, data::IKQString* taskname, double value)
{
    try {
        base::AutoReleasePoolScope pool;
        data::IKQMutableMap* report = data::IKQMutableMap::Map(2);
        report->Set(KQSTR("taskname"), taskname);
        report->Set(KQSTR("progress"), data::IKQNumber::Double(value));
        std::lock_guard guard(m_writeLock);
        m_serializer->Serialize(Response(kProgress, report));
        m_serializer->Flush();
    } catch (base::IKQException&) {
        // A failed report becomes a KQAbort, which ExecuteRequest rethrows instead of turning it
        // into a failed result, so it unwinds out of the delegate's call.
        base::KQAbort::Throw("Ncomm call '%@' cancelled", request->Call());
    }
}

}

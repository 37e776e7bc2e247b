/*
 * Runs requests against the loopback server fixture to pin down how failed transfers surface.
 * libcurl's own failures must arrive as CurlException, with the code and message that
 * expectCurlFailure checks. Exceptions thrown from the response writer or the progress handler
 * must come out of perform unchanged, and a failed handle is not kept in the pool. The progress
 * tests also check the figures and the URL handed to the handler.
 */
#include "ServerFixture.h"

#include "wexa/CurlException.h"
#include "wexa/HttpException.h"
#include "wexa/HttpProgressHandler.h"
#include "wexa/HttpResponse.h"
#include "wexa/StreamParameter.h"

#include <sstream>
#include <stdexcept>

namespace wexa::testing {
namespace {

// Answers with `size` bytes sent ten at a time, 100 ms apart.
ScriptedResponse trickle(std::size_t size)
{
    ScriptedResponse response;
    response.body = std::string(size, 't');
    response.trickleBytes = 10;
    response.trickleDelay = std::chrono::milliseconds(100);
    return response;
}

void expectCurlFailure(HttpRequest& request, HttpResponse& response, int code, HttpProgressHandler* progress = nullptr)
{
    try {
        request.perform(response, progress);
        // ADD_FAILURE is non-fatal, so the calling test keeps running; an exception of any other
        // type escapes and fails the test.
        ADD_FAILURE() << "no exception, expected curl code " << code;
    } catch (const CurlException& error) {
        EXPECT_EQ(error.getCode(), code);
        EXPECT_EQ(std::string(error.what()), "curl_easy_perform failed #" + std::to_string(code));
    }
}

using TransferFailure = ServerFixture;

TEST_F(TransferFailure, TransferBelowTheLowSpeedLimitIsAborted)
{
    startServer([](const RecordedRequest&) { return trickle(100000); });
    library().setLowSpeedLimit(1000, 1); // the server sends about 100 bytes per second
    HttpRequest request(HttpRequest::GET, url(), "/slow");
    HttpResponse response;
    // The required 1000 bytes per second for 1 second is ten times the trickle rate, so the
    // transfer is cut off with code 28.
    expectCurlFailure(request, response, 28);
    EXPECT_EQ(pool().idleCount(url()), 0u) << "a failed handle is not pooled";
}

TEST_F(TransferFailure, WholeTransferTimeoutAborts)
{
    startServer([](const RecordedRequest&) { return trickle(1000000); });
    HttpRequest request(HttpRequest::GET, url(), "/long");
    // At about 100 bytes per second the million-byte body would take hours, so setTimeout(1) ends
    // it first, with the same code as the speed limit.
    request.setTimeout(1);
    HttpResponse response;
    expectCurlFailure(request, response, 28);
}

TEST_F(TransferFailure, BodyStreamThatFailsAbortsTheDownload)
{
    startServer(std::string(50000, 'b'));
    std::ostringstream broken;
    // The stream is already bad, so the very first body chunk cannot be stored and the download is
    // aborted.
    broken.setstate(std::ios::badbit);
    HttpRequest request(HttpRequest::GET, url(), "/file");
    HttpResponse response(&broken, false);
    expectCurlFailure(request, response, 23);
}

class ThrowingResponse : public HttpResponse {
public:
    long writeBodyChunk(const char*, long) override { throw std::logic_error("writer broke"); }
};

TEST_F(TransferFailure, ExceptionFromTheBodyWriterIsRaisedAfterTheTransfer)
{
    startServer(std::string(50000, 'b'));
    HttpRequest request(HttpRequest::GET, url(), "/file");
    ThrowingResponse response;
    try {
        request.perform(response);
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "writer broke");
    }
    // As after a libcurl failure, the handle is not pooled after the writer's exception.
    EXPECT_EQ(pool().idleCount(url()), 0u);
}

// A stream that delivers `good` bytes and then fails.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::size_t good)
        : m_data(good, 'u')
    {
        // The get area holds the good bytes. Once they are read, underflow throws, and the istream
        // catches that and sets badbit.
        setg(m_data.data(), m_data.data(), m_data.data() + m_data.size());
    }

protected:
    int_type underflow() override { throw std::runtime_error("disk gone"); }

private:
    std::string m_data;
};

TEST_F(TransferFailure, UploadStreamThatFailsAbortsTheUpload)
{
    startServer();
    FailingBuffer buffer(30000);
    std::istream stream(&buffer);
    HttpRequest request(HttpRequest::PUT, url(), "/put");
    // The declared 100000 bytes exceed the 30000 the stream can give, so the failure is reached
    // partway through the upload.
    request.setParameter("body", std::make_unique<StreamParameter>(stream, 100000, "u.bin", "application/octet-stream"));
    HttpResponse response;
    try {
        request.perform(response);
        FAIL() << "no exception";
    } catch (const CurlException&) {
        FAIL() << "the stream's failure must come through, not libcurl's code";
    } catch (const HttpException& error) {
        EXPECT_STREQ(error.what(), "Reading the request body stream failed");
    }
}

class RecordingProgress : public HttpProgressHandler {
public:
    explicit RecordingProgress(int verdict = 0)
        : m_verdict(verdict)
    {
    }
    bool allowRequest(const std::string& url) override
    {
        askedFor = url;
        return true;
    }
    // The third figure is unnamed and ignored. A non-zero return asks for the transfer to stop,
    // and throwOnCall makes the call throw after the figures are stored.
    int onProgress(double downloadTotal, double downloaded, double, double uploaded) override
    {
        ++calls;
        lastDownloadTotal = downloadTotal;
        lastDownloaded = downloaded;
        lastUploaded = uploaded;
        if (throwOnCall)
            throw std::runtime_error("progress broke");
        return m_verdict;
    }

    std::string askedFor;
    int calls = 0;
    double lastDownloadTotal = 0;
    double lastDownloaded = 0;
    double lastUploaded = 0;
    bool throwOnCall = false;

private:
    int m_verdict;
};

using Progress = ServerFixture;

TEST_F(Progress, ReportsTheFiguresOfTheTransfer)
{
    startServer(std::string(200000, 'p'));
    RecordingProgress progress;
    HttpRequest request(HttpRequest::GET, url(), "/big");
    request.setParameter("v", "2");
    HttpResponse response;
    request.perform(response, &progress);

    // Asked before the query is added to the address.
    EXPECT_EQ(progress.askedFor, url("/big"));
    EXPECT_GT(progress.calls, 0);
    // At the end, both the announced total and the received count equal the 200000-byte body.
    EXPECT_EQ(progress.lastDownloadTotal, 200000.0);
    EXPECT_EQ(progress.lastDownloaded, 200000.0);
    EXPECT_EQ(response.getBodyText().size(), 200000u);
}

TEST_F(Progress, NonZeroAnswerAbortsTheTransfer)
{
    startServer(std::string(200000, 'p'));
    // A verdict of 1 makes the progress call ask to stop, which perform reports as code 42.
    RecordingProgress progress(1);
    HttpRequest request(HttpRequest::GET, url(), "/big");
    HttpResponse response;
    expectCurlFailure(request, response, 42, &progress);
}

TEST_F(Progress, ExceptionFromTheHandlerIsRaisedAfterTheTransfer)
{
    startServer(std::string(200000, 'p'));
    RecordingProgress progress;
    progress.throwOnCall = true;
    HttpRequest request(HttpRequest::GET, url(), "/big");
    HttpResponse response;
    // The handler's exception comes out of perform itself, after the transfer has stopped.
    try {
        request.perform(response, &progress);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "progress broke");
    }
}

} // namespace
} // namespace wexa::testing

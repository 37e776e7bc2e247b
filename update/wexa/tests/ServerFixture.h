/*
 * Gives each test its own CurlLibrary built on a SimpleCurlConnectionPool and installs it as
 * HttpRequest's static library. A loopback TestHttpServer starts only when a test calls
 * startServer, and url, server and onlyRequest all assume it has been started. The destructor
 * resets the static request settings that tests may change, so no test depends on an earlier one.
 */
#pragma once

#include "TestHttpServer.h"

#include "wexa/CurlLibrary.h"
#include "wexa/HttpRequest.h"
#include "wexa/SimpleCurlConnectionPool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace wexa::testing {

// A CurlLibrary set as the requests' library, a pool the test can look into,
// and a loopback server answering with `respond`.
class ServerFixture : public ::testing::Test {
protected:
    ServerFixture()
    {
        // The pool tests show that 60 is the number of seconds a handle may stay idle and still be
        // reused.
        auto pool = std::make_unique<SimpleCurlConnectionPool>(60);
        // The raw pointer is taken before ownership moves into the library. It stays valid for as
        // long as m_library lives.
        m_pool = pool.get();
        m_library = std::make_unique<CurlLibrary>(std::move(pool));
        HttpRequest::setHttpLibrary(m_library.get());
    }

    ~ServerFixture() override
    {
        // These settings are static and outlive the fixture, so they are put back to their
        // defaults here.
        HttpRequest::setHttpLibrary(nullptr);
        HttpRequest::setVerifyUTF8Requests(true);
        HttpRequest::setVerifyUTF8Responses(false);
    }

    void startServer(RequestHandler respond) { m_server = std::make_unique<TestHttpServer>(std::move(respond)); }

    // A server answering 200 with `body` to everything.
    void startServer(const std::string& body = "ok")
    {
        startServer([body](const RecordedRequest&) {
            ScriptedResponse response;
            response.body = body;
            return response;
        });
    }

    std::string url(const std::string& path = "") const { return m_server->baseUrl() + path; }
    RecordedRequest onlyRequest() const
    {
        const auto requests = m_server->requests();
        EXPECT_EQ(requests.size(), 1u);
        // When no request was recorded, an empty RecordedRequest is returned so that the test can
        // go on after the recorded failure.
        return requests.empty() ? RecordedRequest{} : requests.front();
    }

    CurlLibrary& library() { return *m_library; }
    SimpleCurlConnectionPool& pool() { return *m_pool; }
    TestHttpServer& server() { return *m_server; }

private:
    SimpleCurlConnectionPool* m_pool;
    std::unique_ptr<CurlLibrary> m_library;
    std::unique_ptr<TestHttpServer> m_server;
};

} // namespace wexa::testing

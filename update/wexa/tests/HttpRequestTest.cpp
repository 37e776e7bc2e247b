/*
 * Tests how HttpRequest builds the URL it sends. The base URL and a path template come first, with
 * {name} placeholders filled from the parameters. The remaining non-null plain parameters follow
 * as a percent-encoded query sorted by name. The file also checks that UTF-8 is verified in
 * parameters, headers and the URI before sending, and in parseable successful response bodies when
 * that check is on. Further tests cover how the status decides success and what performOrThrow
 * reports on failure. Tests that switch the static library or the UTF-8 checks rely on the
 * ServerFixture destructor to restore them.
 */
#include "ServerFixture.h"

#include "wexa/EncodingException.h"
#include "wexa/HttpException.h"
#include "wexa/HttpResponse.h"
#include "wexa/ResponseParser.h"
#include "wexa/StringParameter.h"

namespace wexa::testing {
namespace {

using RequestUrl = ServerFixture;

TEST_F(RequestUrl, GetQueryHasParametersInNameOrderEncoded)
{
    startServer();
    HttpRequest request(HttpRequest::GET, url(), "/search");
    request.setParameter("b", "2");
    request.setParameter("a", "x y");
    // A parameter with a null value is left out of the query altogether.
    request.setParameter("skipped", std::make_unique<StringParameter>(std::nullopt));
    HttpResponse response;
    request.perform(response);

    // a comes before b even though b was set first. The blank is sent as %20.
    EXPECT_EQ(onlyRequest().target, "/search?a=x%20y&b=2");
    EXPECT_EQ(response.getStatus(), 200);
    EXPECT_EQ(response.getBodyText(), "ok");
}

TEST_F(RequestUrl, TemplateValuesAreEncodedAndNotSentAgainInTheQuery)
{
    startServer();
    // The expected target shows a slash placed between the base's /items and the template.
    HttpRequest request(HttpRequest::GET, url("/items"), "{id}/{kind}/{missing}/end");
    request.setParameter("id", "a/b");
    request.setParameter("kind", "x y");
    request.setParameter("q", "1");
    HttpResponse response;
    request.perform(response);

    // The slash inside id is encoded as %2F, so it stays within one path segment. {missing} has no
    // parameter, so it becomes empty and leaves "//" behind. id and kind are used up by the
    // template and are not repeated in the query, so only q remains there.
    EXPECT_EQ(onlyRequest().target, "/items/a%2Fb/x%20y//end?q=1");
}

TEST_F(RequestUrl, BaseUrlThatAlreadyHasAQueryIsExtended)
{
    startServer();
    HttpRequest request(HttpRequest::GET, url("/list?fixed=1"), "");
    request.setParameter("page", "2");
    HttpResponse response;
    request.perform(response);

    // A base URL that already has a query is extended with & instead of a second ?.
    EXPECT_EQ(onlyRequest().target, "/list?fixed=1&page=2");
}

TEST_F(RequestUrl, UnterminatedPlaceholderStopsBeforeSending)
{
    startServer();
    HttpRequest request(HttpRequest::GET, url(), "/items/{id");
    HttpResponse response;
    try {
        request.perform(response);
        FAIL() << "no exception";
    } catch (const HttpException& error) {
        // The message contains the full URL, base plus template, and the empty request log shows
        // the request was stopped before sending.
        EXPECT_EQ(std::string(error.what()), "Unterminated placeholder in URL template: " + url("/items/{id"));
    }
    EXPECT_TRUE(server().requests().empty());
}

TEST_F(RequestUrl, NoLibraryIsAnErrorNotACrash)
{
    // This address is never contacted, because perform throws as soon as it finds no library.
    HttpRequest::setHttpLibrary(nullptr);
    HttpRequest request(HttpRequest::GET, "http://127.0.0.1:9", "/x");
    HttpResponse response;
    try {
        request.perform(response);
        FAIL() << "no exception";
    } catch (const HttpException& error) {
        EXPECT_STREQ(error.what(), "No HTTP library set for the request");
    }
}

// Non-UTF-8 text in each place the request checks.
TEST_F(RequestUrl, NonUtf8RequestTextIsRefusedWithItsLabel)
{
    startServer();
    // ADD_FAILURE records a failure without leaving the test, so the remaining cases still run
    // when one of them does not throw.
    const auto expectRefused = [&](HttpRequest& request, const std::string& message) {
        HttpResponse response;
        try {
            request.perform(response);
            ADD_FAILURE() << "no exception for " << message;
        } catch (const EncodingException& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    };
    HttpRequest badParameter(HttpRequest::GET, url(), "/p");
    badParameter.setParameter("name", "caf\xE9");
    // The message has the form "Non-UTF8 value encountered in " followed by a label naming the
    // place and item, then the raw value in brackets.
    expectRefused(badParameter, "Non-UTF8 value encountered in parameter name: [caf\xE9]");

    HttpRequest badHeader(HttpRequest::GET, url(), "/h");
    badHeader.setHeader("X-Note", "a\xC3");
    expectRefused(badHeader, "Non-UTF8 value encountered in header X-Note: [a\xC3]");

    HttpRequest badPath(HttpRequest::GET, url(), "/caf\xE9");
    // The URI check covers the whole URL, base included.
    expectRefused(badPath, "Non-UTF8 value encountered in URI: [" + url("/caf\xE9") + "]");

    EXPECT_TRUE(server().requests().empty());
}

TEST_F(RequestUrl, NonUtf8ParameterIsSentWhenTheCheckIsOff)
{
    startServer();
    // The switch is static and lasts beyond this test. The fixture destructor sets it back to
    // true.
    HttpRequest::setVerifyUTF8Requests(false);
    HttpRequest request(HttpRequest::GET, url(), "/p");
    request.setParameter("name", "caf\xE9");
    HttpResponse response;
    request.perform(response);
    // With the check off, the byte is percent-encoded unchanged.
    EXPECT_EQ(onlyRequest().target, "/p?name=caf%E9");
}

class TextParser : public ResponseParser {
public:
    void parse(const HttpResponse&) override {}
};

// Registers a parser for the test's content type while in scope.
struct ParserRegistration {
    // Registering on construction and unregistering on destruction removes this parser from the
    // global registry when the test ends.
    ParserRegistration() { ResponseParserRegistry::registerParser("text/x-wexa", std::make_shared<TextParser>()); }
    ~ParserRegistration() { ResponseParserRegistry::unregisterParser("text/x-wexa"); }
};

TEST_F(RequestUrl, ResponseBodyCheckCoversOnlyParseableSuccessfulResponses)
{
    // /other gets a content type that has no registered parser. Only /good gets a valid body, and
    // /failed also gets status 500.
    startServer([](const RecordedRequest& request) {
        ScriptedResponse response;
        response.headers = {{"Content-Type", request.target == "/other" ? "text/plain" : "text/x-wexa"}};
        response.body = request.target == "/good" ? "fine" : "bad\xFE";
        if (request.target == "/failed")
            response.status = 500;
        return response;
    });
    ParserRegistration registration;
    // The response check is off by default, and the fixture destructor turns it back off.
    HttpRequest::setVerifyUTF8Responses(true);

    const auto perform = [&](const std::string& path) {
        HttpRequest request(HttpRequest::GET, url(), path);
        HttpResponse response;
        request.perform(response);
    };
    try {
        perform("/bad");
        ADD_FAILURE() << "no exception";
    } catch (const EncodingException& error) {
        EXPECT_STREQ(error.what(), "Non-UTF8 value encountered in response body: [bad\xFE]");
    }
    EXPECT_NO_THROW(perform("/good"));
    EXPECT_NO_THROW(perform("/other")) << "no parser: not checked";
    EXPECT_NO_THROW(perform("/failed")) << "not successful: not checked";

    HttpRequest::setVerifyUTF8Responses(false);
    // With the check off, the same invalid body is accepted.
    EXPECT_NO_THROW(perform("/bad"));
}

struct StatusCase {
    int status;
    bool succeeds;
};

std::ostream& operator<<(std::ostream& out, const StatusCase& row)
{
    return out << row.status;
}

class ResponseStatus : public ServerFixture, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ResponseStatus, ComesFromTheServerAndDecidesSuccess)
{
    const int status = GetParam().status;
    startServer([status](const RecordedRequest&) {
        ScriptedResponse response;
        response.status = status;
        response.reason = "Scripted";
        // 204 and 304 are statuses that carry no body in HTTP, so they are scripted without one.
        response.body = status == 204 || status == 304 ? "" : "body";
        return response;
    });
    HttpRequest request(HttpRequest::GET, url(), "/status");
    HttpResponse response;
    request.perform(response);
    EXPECT_EQ(response.getStatus(), status);
    EXPECT_EQ(response.succeeded(), GetParam().succeeds);
}

// Only the 2xx rows succeed. 304 fails even though it is not an error status.
INSTANTIATE_TEST_SUITE_P(Table, ResponseStatus,
                         ::testing::Values(StatusCase{200, true}, StatusCase{204, true}, StatusCase{206, true},
                                           StatusCase{300, false}, StatusCase{304, false}, StatusCase{400, false},
                                           StatusCase{404, false}, StatusCase{500, false}));

using PerformOrThrow = ServerFixture;

TEST_F(PerformOrThrow, FailureNamesThePathAndTheBody)
{
    startServer([](const RecordedRequest& request) {
        ScriptedResponse response;
        if (request.target == "/missing") {
            response.status = 404;
            response.reason = "Not Found";
            response.body = "nope";
        } else {
            response.body = "here";
        }
        return response;
    });
    HttpRequest missing(HttpRequest::GET, url(), "/missing");
    HttpResponse failed;
    try {
        missing.performOrThrow(failed);
        FAIL() << "no exception";
    } catch (const HttpException& error) {
        // The message names the request's path, not the full URL, followed by the response body.
        EXPECT_STREQ(error.what(), "API call to /missing failed.\nResponse: nope");
    }

    HttpRequest present(HttpRequest::GET, url(), "/present");
    HttpResponse ok;
    // performOrThrow returns the same response object it was given.
    EXPECT_EQ(&present.performOrThrow(ok), &ok);
    EXPECT_EQ(ok.getBodyText(), "here");
}

} // namespace
} // namespace wexa::testing

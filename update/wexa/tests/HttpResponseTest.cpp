/*
 * Unit tests for HttpResponse without any network. They cover the preset status and the rule that
 * only 2xx succeeds, and header storage that lower-cases names and replaces the whole set on each
 * setHeaders. They also cover body writing to the response's own string stream or to a supplied
 * stream, and parser lookup through the global ResponseParserRegistry by content-type prefix.
 */
#include "wexa/HttpResponse.h"
#include "wexa/ResponseParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace wexa {
namespace {

TEST(HttpResponseStatus, OnlyTwoHundredsSucceed)
{
    HttpResponse response;
    EXPECT_EQ(response.getStatus(), 400) << "preset before any response";
    EXPECT_FALSE(response.succeeded());

    const auto check = [&](int status, bool succeeds) {
        response.setStatus(status);
        EXPECT_EQ(response.succeeded(), succeeds) << status;
    };
    // The pairs 199/200 and 299/300 test both edges of the 2xx range. 0 shows that a missing
    // status is not success.
    check(199, false);
    check(200, true);
    check(206, true);
    check(299, true);
    check(300, false);
    check(304, false);
    check(400, false);
    check(0, false);
}

TEST(HttpResponseHeaders, AreLowerCasedReplacedAndLookedUpInAnyCase)
{
    HttpResponse response;
    response.setHeaders({{"X-Old", "gone"}});
    // The second call replaces the whole header set, so X-Old from the first call is gone.
    response.setHeaders({{"Content-Type", "text/xml; charset=UTF-8"}, {"ETag", "\"v1\""}});

    const std::map<std::string, std::string> expected{{"content-type", "text/xml; charset=UTF-8"},
                                                      {"etag", "\"v1\""}};
    EXPECT_EQ(response.getHeaders(), expected);
    EXPECT_EQ(response.getHeader("ETAG"), "\"v1\"");
    // A header that is not present reads as an empty string.
    EXPECT_EQ(response.getHeader("x-old"), "");
    EXPECT_EQ(response.getContentType(), "text/xml; charset=UTF-8");
    // The charset suffix on the stored value does not stop text/xml from matching.
    EXPECT_TRUE(response.matchesContentType("text/xml"));
    EXPECT_FALSE(response.matchesContentType("text/html"));
}

TEST(HttpResponseBody, StringStreamsGiveTheirTextOtherStreamsNone)
{
    HttpResponse ownStream;
    // writeBodyChunk returns the number of bytes it accepted, and chunks append in order.
    EXPECT_EQ(ownStream.writeBodyChunk("abc", 3), 3);
    EXPECT_EQ(ownStream.writeBodyChunk("de", 2), 2);
    EXPECT_EQ(ownStream.getBodyText(), "abcde");

    auto* adopted = new std::ostringstream;
    HttpResponse adopting(adopted, true);
    adopting.writeBodyChunk("xyz", 3);
    // The supplied stream is a string stream, so its text can still be read back as the body.
    EXPECT_EQ(adopting.getBodyText(), "xyz");

    const auto path = std::filesystem::temp_directory_path() / ("wexa_response_body_" + std::to_string(::getpid()) + ".bin");
    {
        std::ofstream file(path, std::ios::binary);
        HttpResponse toFile(&file, false);
        EXPECT_EQ(toFile.writeBodyChunk("123", 3), 3);
        // A file stream gives no body text. The three bytes appear in the file only once the scope
        // closes it.
        EXPECT_EQ(toFile.getBodyText(), "");
    }
    EXPECT_EQ(std::filesystem::file_size(path), 3u);
    std::filesystem::remove(path);
}

TEST(HttpResponseBody, FailedStreamReportsNothingWritten)
{
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    HttpResponse response(&broken, false);
    // A stream with badbit set accepts nothing, so the write reports 0.
    EXPECT_EQ(response.writeBodyChunk("abc", 3), 0);
}

class NullParser : public ResponseParser {
public:
    void parse(const HttpResponse&) override {}
};

TEST(HttpResponseParsers, ParseableWhenAParserIsRegisteredForAPrefixOfTheContentType)
{
    HttpResponse response;
    // The registered key application/x-wexa is a prefix of this content type, so that is enough
    // for the parser to be found.
    response.setHeaders({{"Content-Type", "application/x-wexa-test; charset=UTF-8"}});
    EXPECT_FALSE(response.isParseable());

    auto parser = std::make_shared<NullParser>();
    ResponseParserRegistry::registerParser("application/x-wexa", parser);
    EXPECT_TRUE(response.isParseable());
    EXPECT_EQ(response.getParser(), parser);
    ResponseParserRegistry::unregisterParser("application/x-wexa");
    EXPECT_FALSE(response.isParseable());
}

} // namespace
} // namespace wexa

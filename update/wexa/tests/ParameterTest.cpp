/*
 * Tests the request parameter types. StreamParameter is read in chunks until a zero count, can be
 * repositioned with seekTo, raises an error for a broken stream, and can be built from a file that
 * supplies its size and name. StringParameter tells null from a value, and the tests check which
 * parameter types report themselves as multipart.
 */
#include "wexa/HttpException.h"
#include "wexa/MultipartParameter.h"
#include "wexa/StreamParameter.h"
#include "wexa/StringParameter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace wexa {
namespace {

TEST(StreamParameter, ReadsInChunksAndRewinds)
{
    std::istringstream data("0123456789");
    StreamParameter parameter(data, 10, "digits.txt", "text/plain");
    char buffer[4];
    std::string read;
    // With a four-byte buffer, the reads return 4, 4 and 2 bytes, then 0, which ends the loop.
    for (std::size_t count; (count = parameter.readChunk(buffer, sizeof buffer)) > 0;)
        read.append(buffer, count);
    EXPECT_EQ(read, "0123456789");

    // After seeking to 6, the four remaining bytes come back in a single read.
    ASSERT_TRUE(parameter.seekTo(6));
    EXPECT_EQ(parameter.readChunk(buffer, sizeof buffer), 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
}

TEST(StreamParameter, BrokenStreamIsAnErrorNotTheEnd)
{
    std::istringstream data("abc");
    // badbit makes the read throw an HttpException instead of returning 0, so a broken stream is
    // not mistaken for the end of the data.
    data.setstate(std::ios::badbit);
    StreamParameter parameter(data, 3, "x", "text/plain");
    char buffer[8];
    try {
        parameter.readChunk(buffer, sizeof buffer);
        FAIL() << "no exception";
    } catch (const HttpException& error) {
        EXPECT_STREQ(error.what(), "Reading the request body stream failed");
    }
}

TEST(StreamParameter, FromFileTakesSizeAndNameFromTheFile)
{
    const std::string name = "wexa_stream_parameter_" + std::to_string(::getpid()) + ".txt";
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path, std::ios::binary) << "hello";
    const auto parameter = StreamParameter::fromFile(path, "text/plain");
    EXPECT_EQ(parameter->getSize(), 5);
    // The file name comes back without its directory.
    EXPECT_EQ(parameter->getFileName(), name);
    EXPECT_TRUE(parameter->isMultipart());
    std::filesystem::remove(path);

    // The directory does not exist, so opening the file fails and fromFile throws with the full
    // path in its message.
    const auto missing = std::filesystem::temp_directory_path() / "wexa_no_such_dir" / "x.bin";
    try {
        StreamParameter::fromFile(missing, "text/plain");
        FAIL() << "no exception";
    } catch (const HttpException& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open file for upload: " + missing.string());
    }
}

TEST(StringParameter, NullAndValue)
{
    StringParameter value("v");
    StringParameter null(std::nullopt);
    EXPECT_FALSE(value.isNull());
    EXPECT_EQ(value.getStringValue(), "v");
    EXPECT_TRUE(null.isNull());
    // Null reads as an empty string, so only isNull tells it apart from an empty value.
    EXPECT_EQ(null.getStringValue(), "");
    EXPECT_FALSE(value.isMultipart());
    EXPECT_TRUE(MultipartParameter("v", "text/csv").isMultipart());
}

} // namespace
} // namespace wexa

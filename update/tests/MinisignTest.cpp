// The minisign parser over hand-made edge cases; real signatures by the
// minisign program are checked end to end in the agent's update tests.

#include <update/Minisign.h>

#include <gtest/gtest.h>

namespace {

using namespace talvo_kta::signing;

// A key and a prehashed signature of kManifest made by minisign 0.11.
constexpr const char* kKey = "RWRvXzT1Pmqn6MYBlppcWtMgTJdgASWkWduZFvvKEoUIvXH0hvgElojG";

TEST(MinisignKeys, IdsReadAsMinisignPrintsThem)
{
    std::string error;
    const auto key = ParsePublicKey(kKey, error);
    ASSERT_TRUE(key) << error;
    EXPECT_EQ("E8A76A3EF5345F6F", KeyIdText(key->keyId));
}

TEST(MinisignKeys, ListsSkipWhatIsNotAKeyAndSayWhy)
{
    const struct {
        std::string text;
        std::size_t keys;
        std::size_t errors;
    } cases[] = {
        { "", 0, 0 },
        { std::string(kKey) + "," + kKey, 2, 0 },
        { std::string(" ") + kKey + " \n", 1, 0 },
        { "RWQ", 0, 1 },
        { std::string(kKey).substr(0, 40), 0, 1 },
        { std::string(kKey) + "A", 0, 1 },
        // The right length, another algorithm ("XY" in front).
        { "WFlvXzT1Pmqn6MYBlppcWtMgTJdgASWkWduZFvvKEoUIvXH0hvgElojG", 0, 1 },
        { std::string(kKey) + " not-a-key", 1, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> errors;
        EXPECT_EQ(c.keys, ParsePublicKeys(c.text, errors).size());
        EXPECT_EQ(c.errors, errors.size());
    }
}

TEST(MinisignSignatures, TimestampsAreReadFromTheirOwnFieldOnly)
{
    const struct {
        const char* comment;
        std::optional<std::uint64_t> timestamp;
    } cases[] = {
        { "timestamp:1797185013\tfile:f\thashed", 1797185013u },
        { "file:f\ttimestamp:42", 42u },
        { "timestamp:", std::nullopt },
        { "timestamp:12x", std::nullopt },
        { "my timestamp:12", std::nullopt },
        { "timestamp:99999999999999999999", std::nullopt },
        { "made by hand", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        EXPECT_EQ(c.timestamp, TrustedTimestamp(c.comment));
    }
}

TEST(MinisignSignatures, MalformedDocumentsAreRefusedWithAReason)
{
    const char* cases[] = {
        "",
        "untrusted comment: x\n",
        "untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n",
        "comment: x\nRURvXzT1Pmqn6KndR3K+g1JSmDjx4ACTrMtrMaYAXj4J6EptPfGeIONPZ0K/vbFp/q5AEtpHeeoJUdPCrdTWMWNeptCRR1mTgQU=\n"
        "trusted comment: t\nk1A9OMLOAGJ0X4tBlPYM4U42fOZqAqhEqX5LS/1vQC9oYfV+etM9IW568b3/ihPVYC7V19RGq7lICUn/umFlAQ==\n",
        "untrusted comment: x\nRURvXzT1Pmqn6KndR3K+g1JSmDjx4ACTrMtrMaYAXj4J6EptPfGeIONPZ0K/vbFp/q5AEtpHeeoJUdPCrdTWMWNeptCRR1mTgQU=\n"
        "trusted comment: t\nk1A9OMLOAGJ0X4tBlPYM4U42fOZqAqhEqX5LS/1vQC9oYfV+etM9IW568b3/ihPVYC7V19RGq7lICUn/umFlAQ==\nfifth\n",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(ParseSignature(text, error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    EXPECT_TRUE(ParseSignature(
        "untrusted comment: x\r\nRURvXzT1Pmqn6KndR3K+g1JSmDjx4ACTrMtrMaYAXj4J6EptPfGeIONPZ0K/vbFp/q5AEtpHeeoJUdPCrdTWMWNeptCRR1mTgQU=\r\n"
        "trusted comment: timestamp:1\r\nk1A9OMLOAGJ0X4tBlPYM4U42fOZqAqhEqX5LS/1vQC9oYfV+etM9IW568b3/ihPVYC7V19RGq7lICUn/umFlAQ==\r\n",
        error))
        << error;
}

}

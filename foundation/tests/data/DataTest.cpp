/*
 * Checks IKQData, the immutable byte block. It covers the description text, a hash built from the
 * first sixteen bytes only, byte-wise equality and a copy that returns the same object, and a
 * wrapper that frees its bytes through the allocator it retains. It also covers KQDataBuilder
 * handing its bytes to a new block, and the Malloc and VM page allocators. Data objects made by
 * IKQData::Data go into the pool of the PoolTest fixture.
 */
#include "TestSupport.h"

#include <cstring>

using namespace kqfoundation;
using namespace kqfoundation::data;

namespace {

class DataTest : public kqtest::PoolTest { };

// Returns the bytes 0, 1, 2 and so on up to count minus one.
std::string Bytes(int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes;
}

TEST_F(DataTest, DescriptionShowsShortBlocksWholeAndLongOnesCut)
{
    // Drops the "<class address>" prefix so only the part after the address is compared.
    auto suffixOf = [](IKQData* data) {
        std::string text = kqtest::Describe(data);
        return text.substr(text.find('>') + 1);
    };
    std::string three = Bytes(3);
    EXPECT_EQ(suffixOf(IKQData::Data(three.data(), 3)), " { length = 3, bytes = 0x000102}");
    std::string thirty = Bytes(30);
    // Thirty bytes are cut to the first 16 and the last 8, joined by " ... ". Twenty-three bytes
    // below still print whole.
    EXPECT_EQ(suffixOf(IKQData::Data(thirty.data(), 30)),
        " { length = 30, bytes = 0x000102030405060708090a0b0c0d0e0f ... 161718191a1b1c1d}");
    std::string twentyThree = Bytes(23);
    EXPECT_EQ(suffixOf(IKQData::Data(twentyThree.data(), 23)),
        " { length = 23, bytes = 0x000102030405060708090a0b0c0d0e0f10111213141516}");
    EXPECT_EQ(suffixOf(IKQData::Data(nullptr, 0)), " { length = 0, bytes = 0x}");
    EXPECT_EQ(kqtest::Describe(IKQData::Data(three.data(), 3)).rfind("<kqfoundation::data::Data 0x", 0), 0u);
}

TEST_F(DataTest, ElfHashOfTheFirstSixteenBytes)
{
    // Reference ELF hash, stopping after sixteen bytes to match the expected cutoff.
    auto elf = [](const std::string& bytes) {
        uint32_t h = 0;
        for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
            h = (h << 4) + static_cast<unsigned char>(bytes[i]);
            uint32_t g = h & 0xF0000000u;
            if (g)
                h ^= g >> 24;
            h &= ~g;
        }
        return h;
    };
    EXPECT_EQ(IKQData::Data(nullptr, 0)->Hash(), 0u);
    EXPECT_EQ(IKQData::Data("a", 1)->Hash(), 0x61u);
    // "ab": (0x61 << 4) + 0x62 = 0x672, with no high bits to fold.
    EXPECT_EQ(IKQData::Data("ab", 2)->Hash(), 0x672u);
    std::string long1 = "0123456789abcdefTAIL-ONE";
    std::string long2 = "0123456789abcdefTAIL-TWO";
    EXPECT_EQ(IKQData::Data(long1.data(), 24)->Hash(), elf(long1));
    // The two strings differ only after byte 16, so their hashes are equal.
    EXPECT_EQ(IKQData::Data(long1.data(), 24)->Hash(), IKQData::Data(long2.data(), 24)->Hash());
}

TEST_F(DataTest, EqualityAndCopy)
{
    IKQData* a = IKQData::Data("abc", 3);
    EXPECT_TRUE(a->Equals(IKQData::Data("abc", 3)));
    EXPECT_FALSE(a->Equals(IKQData::Data("abd", 3)));
    EXPECT_FALSE(a->Equals(IKQData::Data("ab", 2)));
    // A string holding the same text is not equal to a data block.
    EXPECT_FALSE(a->Equals(KQSTR("abc")));
    Ref<IKQData> copy = AdoptRef(a->Copy());
    // Copy hands back the same object, and AdoptRef takes the reference Copy added.
    EXPECT_EQ(copy.Get(), a);
}

TEST_F(DataTest, WrapperGivesTheBytesBackToItsAllocator)
{
    class CountingAllocator : public base::IKQAllocator {
    public:
        void* Allocate(std::size_t size) override { ++allocated; return std::calloc(1, size); }
        void Deallocate(void* p) override { ++freed; std::free(p); }
        void* Reallocate(void* p, std::size_t size) override { return std::realloc(p, size); }
        int allocated = 0;
        int freed = 0;
    };
    auto allocator = AdoptRef(new CountingAllocator());
    {
        void* bytes = allocator->Allocate(4);
        std::memcpy(bytes, "wxyz", 4);
        auto data = AdoptRef(IKQData::CreateWrapper(bytes, 4, allocator));
        // The wrapper retains the allocator, raising its count from 1 to 2.
        EXPECT_EQ(allocator->RetainCount(), 2);
        EXPECT_EQ(std::memcmp(data->BytePtr(), "wxyz", 4), 0);
    }
    // Destroying the wrapper returns the bytes through Deallocate exactly once and drops its hold
    // on the allocator.
    EXPECT_EQ(allocator->freed, 1);
    EXPECT_EQ(allocator->RetainCount(), 1);

    int anything = 0;
    EXPECT_EQ(kqtest::MessageOf<base::KQIllegalArgument>([&] { IKQData::Wrap(&anything, -1, allocator); }), "length < 0");
    EXPECT_THROW(IKQData::Wrap(nullptr, 4, allocator), base::KQNullPtr);
    EXPECT_THROW(IKQData::Wrap(&anything, 4, nullptr), base::KQNullPtr);
}

TEST_F(DataTest, BuilderHandsItsBytesOver)
{
    impl::KQDataBuilder builder;
    builder.Append("hello ", 6);
    std::memcpy(builder.Prepare(5), "world", 5);
    builder.Commit(5);
    // Asking for 12 bytes when 11 were written throws before any bytes are handed over.
    EXPECT_EQ(kqtest::MessageOf<base::KQOutOfRange>([&] { builder.CreateData(12); }), "Index out of bounds 12  [0:11]");
    Ref<IKQData> data = AdoptRef(builder.CreateData(11));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->BytePtr()), 11), "hello world");
    // After CreateData the builder is empty, so a later ToData(0) gives an empty block.
    EXPECT_EQ(builder.Length(), 0u);
    EXPECT_EQ(builder.ToData(0)->Length(), 0);

    impl::KQDataBuilder big;
    std::string chunk(1000, 'q');
    for (int i = 0; i < 100; ++i)
        big.Append(chunk.data(), chunk.size());
    // 100 appends of 1,000 bytes hold 100,000 bytes, and a length of 99,999 keeps all but the
    // last.
    IKQData* block = big.ToData(99999);
    EXPECT_EQ(block->Length(), 99999);
    EXPECT_EQ(block->BytePtr()[99998], 'q');
}

TEST_F(DataTest, Allocators)
{
    base::IKQAllocator* heap = base::IKQAllocator::Malloc();
    auto* memory = static_cast<unsigned char*>(heap->Allocate(16));
    EXPECT_EQ(memory[15], 0);
    memory = static_cast<unsigned char*>(heap->Reallocate(memory, 64));
    // Reallocating to size 0 returns null.
    EXPECT_EQ(heap->Reallocate(memory, 0), nullptr);

    base::IKQAllocator* pages = base::IKQAllocator::VM_Allocator();
    void* page = pages->Allocate(100);
    // The test expects VM allocator blocks on 4096-byte boundaries.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % 4096, 0u);
    // The VM allocator does not support Reallocate. The exception message is the method's
    // signature.
    EXPECT_EQ(kqtest::MessageOf<base::KQUnsupportedOperation>([&] { pages->Reallocate(page, 10); }),
        "virtual void* kqfoundation::base::VMAlloc::Reallocate(void*, size_t)");
    pages->Deallocate(page);
}

}

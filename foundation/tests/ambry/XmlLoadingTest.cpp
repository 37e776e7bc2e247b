#include "TestSupport.h"

#include <dlfcn.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include <kqfoundation/ambry/KQConfig.h>
#include <kqfoundation/data/IKQMap.h>
#include <kqfoundation/data/IKQString.h>
#include <kqfoundation/xml/LibXml2.h>

using namespace kqfoundation;

namespace {

// Each test case runs in a process of its own, which links no XML library:
// whether libxml2 is mapped is decided by the code under test alone.
bool LibXml2Loaded()
{
    void* library = ::dlopen("libxml2.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return false;
    ::dlclose(library);
    return true;
}

class XmlLoadingTest : public kqtest::PoolTest {
protected:
    void SetUp() override
    {
        // Once kept, libxml2 stays for the process: these cases need one of
        // their own, as CTest gives them.
        if (LibXml2Loaded())
            GTEST_SKIP() << "libxml2 is loaded already: run each case in a process of its own";
    }

    std::string ReadName()
    {
        const std::string xml = "<?xml version=\"1.0\"?><kqconfig version=\"1.0\"><kqmap>"
                                "<kqentry key=\"name\"><kqstring>Ostrel &amp; co</kqstring></kqentry>"
                                "</kqmap></kqconfig>";
        IKQType* value = ambry::KQConfig::ParseData(data::IKQData::Data(xml.data(), static_cast<int32_t>(xml.size())));
        auto* map = KQCast<data::IKQMap>(value);
        if (!map)
            return "<not a map>";
        auto* name = KQCast<data::IKQString>(map->Get(KQSTR("name")));
        return name ? kqtest::Text(name) : "<no name>";
    }
};

TEST_F(XmlLoadingTest, AReaderUsedOnceLeavesNoLibraryBehind)
{
    EXPECT_EQ("Ostrel & co", ReadName());
    EXPECT_FALSE(LibXml2Loaded());
    // Loaded again for the next document, and released again.
    EXPECT_EQ("Ostrel & co", ReadName());
    EXPECT_FALSE(LibXml2Loaded());
}

TEST_F(XmlLoadingTest, TheLibraryStaysWhileAnyLeaseLivesAndForGoodOnceKept)
{
    {
        xml::LibXml2Lease outer;
        {
            xml::LibXml2Lease inner;
            EXPECT_TRUE(LibXml2Loaded());
        }
        EXPECT_TRUE(LibXml2Loaded());
        EXPECT_EQ("Ostrel & co", ReadName());
        EXPECT_TRUE(LibXml2Loaded());
    }
    EXPECT_FALSE(LibXml2Loaded());

    {
        xml::LibXml2Lease lease;
        const xml::LibXml2Calls& kept = xml::KeptLibXml2();
        EXPECT_EQ(&kept, &lease.Calls());
    }
    EXPECT_TRUE(LibXml2Loaded());
    EXPECT_EQ("Ostrel & co", ReadName());
    EXPECT_TRUE(LibXml2Loaded());
}

// libxml2 keeps a state for each thread other than the one that loaded it,
// freed by a per-thread destructor inside the library when the thread ends.
// A thread that reads alone loads and unloads it itself; one that reads while
// another thread has it loaded keeps it loaded for good, so that its state is
// freed at its end by code that is still there (the leak checker sees the
// state lost, or the thread's end would crash, were it unloaded before).
TEST_F(XmlLoadingTest, AReaderOnAnotherThreadKeepsTheLibraryForItsState)
{
    std::string fromThread;
    std::thread alone([&] {
        base::AutoReleasePoolScope pool;
        fromThread = ReadName();
    });
    alone.join();
    EXPECT_EQ("Ostrel & co", fromThread);
    EXPECT_FALSE(LibXml2Loaded());

    std::promise<void> threadRead;
    std::promise<void> mainReleased;
    auto mainLease = std::make_unique<xml::LibXml2Lease>();
    std::thread reader([&] {
        base::AutoReleasePoolScope pool;
        {
            xml::LibXml2Lease lease;
            (void)*lease.Calls().genericError(); // Makes this thread's state.
            EXPECT_EQ("Ostrel & co", ReadName());
            threadRead.set_value();
            mainReleased.get_future().wait();
        }
    });
    threadRead.get_future().wait();
    mainLease.reset();
    mainReleased.set_value();
    reader.join();
    EXPECT_TRUE(LibXml2Loaded());
}

}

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

// libxml2 keeps a state for each thread other than the one that first
// called it after loading, freed by a per-thread destructor inside the
// library: a thread that read XML and ends after the library left must end
// without running that code.
TEST_F(XmlLoadingTest, AThreadThatReadXmlEndsSafelyAfterTheLibraryLeft)
{
    std::promise<void> threadRead;
    std::promise<void> mainReleased;
    bool unloadedBeforeThreadEnd = false;
    auto mainLease = std::make_unique<xml::LibXml2Lease>();
    (void)*mainLease->Calls().genericError(); // This thread is the library's first.
    std::thread reader([&] {
        base::AutoReleasePoolScope pool;
        {
            xml::LibXml2Lease lease;
            (void)*lease.Calls().genericError(); // Makes this thread's state.
            EXPECT_EQ("Ostrel & co", ReadName());
            threadRead.set_value();
            mainReleased.get_future().wait();
        }
        // Its lease was the last: the library has left; the thread ends now.
        unloadedBeforeThreadEnd = !LibXml2Loaded();
    });
    threadRead.get_future().wait();
    mainLease.reset();
    EXPECT_TRUE(LibXml2Loaded());
    mainReleased.set_value();
    reader.join();
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker keeps a library loaded once another thread has run
    // its code: the thread's safe end is all that can be seen here.
    (void)unloadedBeforeThreadEnd;
#else
    EXPECT_TRUE(unloadedBeforeThreadEnd);
#endif
}

}

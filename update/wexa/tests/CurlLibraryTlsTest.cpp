#include "ServerFixture.h"

#include "wexa/CurlException.h"
#include "wexa/HttpResponse.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace wexa::testing {
namespace {

// Two throw-away PKIs: one whose server certificate names 127.0.0.1, one
// whose certificate names another host. Their CA certificates go to files.
struct Pkis {
    TestPki matching = makeTestPki("IP:127.0.0.1");
    TestPki otherHost = makeTestPki("DNS:elsewhere.invalid");
    // The process id in the directory name keeps test processes running at the same time from
    // writing into the same directory.
    std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("wexa_tls_" + std::to_string(::getpid()));
    std::filesystem::path matchingCa = directory / "matching-ca.pem";
    std::filesystem::path otherHostCa = directory / "other-host-ca.pem";

    Pkis()
    {
        std::filesystem::create_directories(directory);
        // Each ofstream is a temporary, so it flushes and closes at the end of its statement. The
        // CA files are therefore complete before any test reads them.
        std::ofstream(matchingCa) << matching.caCertificatePem;
        std::ofstream(otherHostCa) << otherHost.caCertificatePem;
    }
    // remove_all deletes both CA files together with the directory.
    ~Pkis() { std::filesystem::remove_all(directory); }
};

enum class Trust { SystemStore, MatchingCa, OtherHostCa, VerificationOff };

struct TlsCase {
    const char* name;
    bool serveOtherHostCertificate;
    Trust trust;
    int expectedCurlCode; // 0: the request succeeds
};

// Lets gtest print a row by its name instead of its raw bytes when a test fails.
std::ostream& operator<<(std::ostream& out, const TlsCase& row)
{
    return out << row.name;
}

class Https : public ServerFixture, public ::testing::WithParamInterface<TlsCase> {
protected:
    // Building the PKIs once here shares both of them across all six rows. TearDownTestSuite
    // deletes them and nulls the pointer.
    static void SetUpTestSuite() { s_pkis = new Pkis; }
    static void TearDownTestSuite()
    {
        delete s_pkis;
        s_pkis = nullptr;
    }
    static Pkis* s_pkis;
};

Pkis* Https::s_pkis = nullptr;

TEST_P(Https, CertificateAndHostNameAreVerifiedUnlessSwitchedOff)
{
    const TlsCase& row = GetParam();
    // The row chooses which PKI's server credentials the TLS server presents.
    const TestPki& served = row.serveOtherHostCertificate ? s_pkis->otherHost : s_pkis->matching;
    // This server is local to the test, rather than started through startServer, because it must
    // be given TLS credentials. It is destroyed when the test ends.
    TestHttpServer server(
        [](const RecordedRequest&) {
            ScriptedResponse response;
            response.body = "secret";
            return response;
        },
        served.server);

    // Trust settings go on the per-test library, so no setting leaks into the next row.
    switch (row.trust) {
    case Trust::SystemStore:
        break;
    case Trust::MatchingCa:
        library().setCaFile(s_pkis->matchingCa.string());
        break;
    case Trust::OtherHostCa:
        library().setCaFile(s_pkis->otherHostCa.string());
        break;
    case Trust::VerificationOff:
        library().setVerifyPeer(false);
        break;
    }

    HttpRequest request(HttpRequest::GET, server.baseUrl(), "/tls");
    HttpResponse response;
    if (row.expectedCurlCode == 0) {
        request.perform(response);
        EXPECT_EQ(response.getStatus(), 200);
        EXPECT_EQ(response.getBodyText(), "secret");
        EXPECT_EQ(server.requests().size(), 1u);
    } else {
        try {
            request.perform(response);
            FAIL() << "the server was trusted";
        } catch (const CurlException& error) {
            EXPECT_EQ(error.getCode(), row.expectedCurlCode) << error.what();
        }
        // An empty request log shows that the TLS handshake failed before any HTTP request was
        // sent.
        EXPECT_TRUE(server.requests().empty());
        // Nothing was written to the response body when verification refused the server.
        EXPECT_EQ(response.getBodyText(), "");
    }
}

constexpr int kPeerFailedVerification = 60;

// HostNameMismatchRefused trusts the CA that signed the served certificate, so the chain itself
// verifies and only the host-name check can refuse it. The last argument uses each row's name as
// the test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Table, Https,
    ::testing::Values(TlsCase{"UnknownCaRefusedByDefault", false, Trust::SystemStore, kPeerFailedVerification},
                      TlsCase{"TrustedCaAccepted", false, Trust::MatchingCa, 0},
                      TlsCase{"WrongCaRefused", false, Trust::OtherHostCa, kPeerFailedVerification},
                      TlsCase{"HostNameMismatchRefused", true, Trust::OtherHostCa, kPeerFailedVerification},
                      TlsCase{"OptOutAcceptsUnknownCa", false, Trust::VerificationOff, 0},
                      TlsCase{"OptOutAcceptsHostNameMismatch", true, Trust::VerificationOff, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace wexa::testing

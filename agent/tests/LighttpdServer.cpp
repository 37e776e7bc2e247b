/*
 * Runs lighttpd for one test. The constructor makes the document folder and, when TLS is asked
 * for, writes the certificate and key. It then calls Start up to five times and throws if none
 * succeeds. Each Start picks a free loopback port, rebuilds the configuration from the options and
 * that port, and spawns the server. Url, Publish and AccessLog all work from the directory and
 * port fixed at that point, and the destructor stops the recorded pid.
 */
#include "LighttpdServer.h"

#include "TestSupport.h"
#include "WebDocuments.h"


#include <filesystem>
#include <sstream>
#include <stdexcept>

#ifndef OSTREL_LIGHTTPD
#define OSTREL_LIGHTTPD "/usr/sbin/lighttpd"
#endif

namespace kqtest {

namespace {

constexpr int kStartAttempts = 5;
constexpr int kHops = 10;
constexpr int kRedirectCodes[] = { 301, 302, 303, 307, 308 };

}

LighttpdServer::LighttpdServer(const std::string& directory, LighttpdOptions options)
    : m_directory(directory)
    , m_root(directory + "/htdocs")
    , m_options(std::move(options))
{
    std::filesystem::create_directories(m_root);
    // Certificate and key go into one PEM file because Config points ssl.pemfile at that single
    // path.
    if (!m_options.certificatePem.empty())
        WriteFileBytes(m_directory + "/server.pem", m_options.certificatePem + m_options.privateKeyPem);
    // Start chooses a fresh port on each attempt, so a port taken by someone else before lighttpd
    // binds it only costs one retry.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (Start())
            return;
    }
    throw std::runtime_error("lighttpd did not start; see " + directory);
}

LighttpdServer::~LighttpdServer()
{
    Stop();
}

std::string LighttpdServer::Config() const
{
    std::ostringstream config;
    config << "server.document-root = \"" << m_root << "\"\n"
           << "server.bind = \"127.0.0.1\"\n"
           << "server.port = " << m_port << "\n"
           << "server.errorlog = \"" << m_directory << "/error.log\"\n"
           // Each publication must be seen at once, new ETag included.
           << "server.stat-cache-engine = \"disable\"\n"
           << "server.modules = ( \"mod_redirect\", \"mod_setenv\", \"mod_accesslog\""
           << (m_options.certificatePem.empty() ? "" : ", \"mod_openssl\"") << " )\n"
           << "accesslog.filename = \"" << m_directory << "/access.log\"\n"
           << "mimetype.assign = ( \".xml\" => \"text/xml\", \".zip\" => \"application/zip\", "
              "\"\" => \"application/octet-stream\" )\n"
           << "$HTTP[\"url\"] =~ \"^/gz/\" { setenv.add-response-header = ( \"Content-Encoding\" => \"gzip\" ) }\n"
           << "$HTTP[\"url\"] =~ \"^/loop/\" { url.redirect = ( \"^/loop/(.*)$\" => \"/loop/$1\" ) }\n";
    for (int hop = 0; hop < kHops; ++hop) {
        // Hop 0 redirects to the bare path, for example "/hop/0/a.xml" goes to "/a.xml". Hop 3
        // goes to "/hop/2/$1" with code kRedirectCodes[3] = 307. Hop 8 also gets 307, since 8 % 5
        // = 3.
        const std::string next = hop == 0 ? "/$1" : "/hop/" + std::to_string(hop - 1) + "/$1";
        config << "$HTTP[\"url\"] =~ \"^/hop/" << hop << "/\" { url.redirect = ( \"^/hop/" << hop << "/(.*)$\" => \""
               << next << "\" ) url.redirect-code = " << kRedirectCodes[hop % 5] << " }\n";
    }
    // Without a redirectBase no /away/ rule is written, so those URLs are served as plain
    // documents.
    if (!m_options.redirectBase.empty())
        config << "$HTTP[\"url\"] =~ \"^/away/\" { url.redirect = ( \"^/away/(.*)$\" => \"" << m_options.redirectBase
               << "/$1\" ) url.redirect-code = 302 }\n";
    if (!m_options.certificatePem.empty())
        config << "ssl.engine = \"enable\"\nssl.pemfile = \"" << m_directory << "/server.pem\"\n";
    return config.str();
}

bool LighttpdServer::Start()
{
    // The port must be set before Config runs, because Config writes it into server.port.
    m_port = kqtest::FreeLoopbackPort();
    const std::string configPath = m_directory + "/lighttpd.conf";
    WriteFileBytes(configPath, Config());

    // "-D" keeps lighttpd in the foreground, so the spawned pid is the server that Stop later
    // ends.
    m_pid = SpawnServer({ OSTREL_LIGHTTPD, "-D", "-f", configPath }, m_directory + "/lighttpd.out");
    return WaitUntilAccepting(m_pid, m_port);
}

void LighttpdServer::Stop()
{
    StopServer(m_pid);
}

std::string LighttpdServer::Url(const std::string& path) const
{
    // The scheme follows the same test as ssl.engine in Config, so https is used exactly when a
    // certificate was given.
    return (m_options.certificatePem.empty() ? "http" : "https") + std::string("://127.0.0.1:") +
           std::to_string(m_port) + path;
}

void LighttpdServer::Publish(const std::string& path, const std::string& bytes) const
{
    PublishDocument(m_root, path, bytes);
}

std::string LighttpdServer::AccessLog() const
{
    return ReadFileOrEmpty(m_directory + "/access.log");
}

}

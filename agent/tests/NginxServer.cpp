/*
 * Runs nginx for one test. The constructor makes the document and temp folders, then calls Start
 * up to five times and throws if none succeeds. Each Start picks a free loopback port, writes a
 * configuration for that port with canned-status and no-ETag locations, and spawns nginx. Publish,
 * Unpublish and DocumentPath all map URL paths onto the htdocs folder. The destructor stops the
 * recorded pid.
 */
#include "NginxServer.h"

#include "TestSupport.h"
#include "WebDocuments.h"


#include <filesystem>
#include <sstream>
#include <stdexcept>

#ifndef OSTREL_NGINX
#define OSTREL_NGINX "/usr/sbin/nginx"
#endif

namespace kqtest {

namespace {

constexpr int kStartAttempts = 5;

}

NginxServer::NginxServer(const std::string& directory)
    : m_directory(directory)
    , m_root(directory + "/htdocs")
{
    std::filesystem::create_directories(m_root);
    // The configuration sends every temp path under this folder, so it has to exist before nginx
    // starts.
    std::filesystem::create_directories(m_directory + "/temp");
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (Start())
            return;
    }
    throw std::runtime_error("nginx did not start; see " + directory);
}

NginxServer::~NginxServer()
{
    Stop();
}

bool NginxServer::Start()
{
    // A new port on each attempt lets a retry get past a port that was taken before nginx bound
    // it.
    m_port = kqtest::FreeLoopbackPort();
    const std::string temp = m_directory + "/temp";
    std::ostringstream config;
    // One process running as the caller: no privilege change, so the test's
    // own folders stay readable, and the pid we hold is the server.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "pid " << m_directory << "/nginx.pid;\n"
           << "error_log " << m_directory << "/error.log warn;\n"
           << "events { worker_connections 64; }\n"
           << "http {\n"
           << "  access_log " << m_directory << "/access.log;\n"
           << "  client_body_temp_path " << temp << "/body;\n"
           << "  proxy_temp_path " << temp << "/proxy;\n"
           << "  fastcgi_temp_path " << temp << "/fastcgi;\n"
           << "  uwsgi_temp_path " << temp << "/uwsgi;\n"
           << "  scgi_temp_path " << temp << "/scgi;\n"
           << "  default_type application/octet-stream;\n"
           << "  server {\n"
           << "    listen 127.0.0.1:" << m_port << ";\n"
           << "    root " << m_root << ";\n"
           << "    location /status/304/ { return 304; }\n"
           << "    location /status/404/ { return 404; }\n"
           << "    location /status/500/ { return 500; }\n"
           << "    location /noetag/ { etag off; alias " << m_root << "/; }\n"
           << "  }\n"
           << "}\n";
    const std::string configPath = m_directory + "/nginx.conf";
    WriteFileBytes(configPath, config.str());

    const std::string errorLog = m_directory + "/error.log";
    // "-p" makes the test folder nginx's prefix, and "-e" sends errors logged before the
    // configuration is read to the same error.log.
    m_pid = SpawnServer({ OSTREL_NGINX, "-p", m_directory, "-e", errorLog, "-c", configPath }, m_directory + "/nginx.out");
    return WaitUntilAccepting(m_pid, m_port);
}

void NginxServer::Stop()
{
    StopServer(m_pid);
}

std::string NginxServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void NginxServer::Publish(const std::string& path, const std::string& bytes) const
{
    PublishDocument(m_root, path, bytes);
}

void NginxServer::Unpublish(const std::string& path) const
{
    // `path` starts with "/", so it is appended directly to the root. A missing file makes remove
    // return false without throwing.
    std::filesystem::remove(m_root + path);
}

std::string NginxServer::AccessLog() const
{
    return ReadFileOrEmpty(m_directory + "/access.log");
}

}

#pragma once
// "ostrel.status": how the agent is, for people and scripts (ostrelctl
// status). Results besides "status" 0:
//
//   "version"              text     the agent's version
//   "pid"                  number   its process id
//   "starttime"            number   when it started, seconds since 1970
//   "configfile"           text     the configuration file it read
//   "logfile"              text     its log file (absent when none could be opened)
//   "clients"              number   connections open on both pipes, this call's included
//   "controlclients", "serviceclients"   the same per pipe
//   "callsinprogress"      number   calls being served, this one included
//   "sessions"             list     one map per event queue: "sessionid", "appid"
//                                   (when known), "queued", "idleseconds"
//   "idlecheckseconds"     number   time between idle checks
//   "nextidlecheckseconds" number   time left until the next one
//   "retiring"             bool     true once the agent is quitting for a new program
//   "alive"                text     why the agent is still running
//
// Served also while the agent retires.

#include <talvo_kta/AbstractRequest.h>

namespace talvo_kta {

class AgentStatusRequest final : public AbstractRequest {
public:
    static constexpr const char* ID = "ostrel.status";
    static constexpr const char* kVersion = OSTREL_VERSION;
    using AbstractRequest::AbstractRequest;

protected:
    void DoExecute() override;
};

}

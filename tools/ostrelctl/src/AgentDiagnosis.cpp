/*
 * Explains agent failures from the outside. It pings the control pipe with a pipe factory that
 * starts nothing. When nobody answers, it checks whether the agent executable reported by
 * IKQDriveSupport is a regular file this process may run. Both exported functions ping first, so
 * each call costs one connection attempt.
 */
#include "AgentDiagnosis.h"

#include <unistd.h>

#include <sys/stat.h>

#include <kqfoundation/kqfoundation.h>
#include <kqfoundation/ambry/IKQDriveSupport.h>
#include <kqfoundation/ncomm/INCChannelFactory.h>
#include <kqfoundation/ncomm/INCRequest.h>
#include <kqfoundation/ncomm/INCService.h>

namespace ostrelctl {

namespace {

using namespace kqfoundation;

// A ping on the control pipe, without starting anything.
bool agentAnswers()
{
    // The messaging layer's own lines about a refused connection are not for people at a prompt.
    util::KQLog::Default()->SetLogLevel(util::IKQLog::OFF);
    base::AutoReleasePoolScope pool;
    ambry::IKQDriveSupport* drive = ambry::IKQDriveSupport::GetDorInstance();
    auto* factory = ncomm::INCChannelFactory::PipeFactory(drive->CtrlPipeName());
    Ref<ncomm::INCService> service(ncomm::INCService::Service(factory, 1, 0));
    bool answered = false;
    try {
        service->Execute(ncomm::INCRequest::Request(KQSTR("NCOMM_PING")));
        answered = true;
    } catch (const base::IKQException&) {
    }
    service->Dispose(!answered);
    return answered;
}

std::string agentProgram()
{
    base::AutoReleasePoolScope pool;
    return ambry::IKQDriveSupport::GetDorInstance()->AgentExecutable()->UTF8String();
}

bool isExecutableFile(const std::string& path)
{
    struct stat info {};
    // Needs a regular file with execute permission for this process; a directory with its x bit
    // set fails S_ISREG.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string missingProgram()
{
    std::string program = agentProgram();
    if (isExecutableFile(program))
        return {};
    return "there is no agent program at " + program + " to start (OSTREL_HOME sets where it is looked for: $OSTREL_HOME/bin/ostrel)";
}

} // namespace

std::string agentStartProblem()
{
    if (agentAnswers())
        return {};
    std::string missing = missingProgram();
    // An empty result from missingProgram means the program is there and the agent can be started,
    // so the empty string is passed on.
    return missing.empty() ? missing : "the agent is not running and " + missing;
}

std::string failedCallReason()
{
    // A second ping after a failed call separates "agent up but call failed" from "agent
    // unreachable".
    if (agentAnswers())
        return "the call did not complete";
    std::string missing = missingProgram();
    return missing.empty() ? "the agent cannot be reached" : "the agent cannot be reached and " + missing;
}

} // namespace ostrelctl

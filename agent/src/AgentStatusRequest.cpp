/*
 * Answers the agent-status request with the service manager's description and status 0, set last
 * so it replaces any status that description wrote.
 */
#include <talvo_kta/AgentStatusRequest.h>

#include <talvo_kta/RequestFactory.h>
#include <talvo_kta/ServiceManager.h>

namespace talvo_kta {

KQ_REGISTER_REQUEST(AgentStatusRequest);

void AgentStatusRequest::DoExecute()
{
    IServiceManager::Instance()->DescribeStatus(GetResults());
    GetResults()->Set(KQSTR("status"), IKQNumber::Zero());
}

}

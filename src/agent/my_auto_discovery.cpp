#include "agent/my_auto_discovery.h"

namespace tintcheck {

void MyAutoDiscovery::Event_MemberJoined(const std::string& member) {
    if (MayReplyTo(member)) SendMessageToIndividual(member, kGreetingCommand, kGreetingData);
}

}  // namespace tintcheck

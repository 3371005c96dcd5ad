// Joins a discovery group, prints every member as it joins and leaves, and says hello to the
// group once a second. Run it on two machines of one network, or beside the agent elsewhere:
//   watch_members [GROUP]
#include <cstdio>
#include <string>

#include "membership/auto_discovery.h"
#include "platform/application_host.h"
#include "platform/console_application.h"

using namespace tintcheck;

class Watcher : public AutoDiscovery {
protected:
    void Event_MemberJoined(const std::string& member) override { std::printf("joined  %s\n", member.c_str()); }
    void Event_MemberLeft(const std::string& member) override { std::printf("left    %s\n", member.c_str()); }
    void Event_ReceivedMessage(const std::string& from, std::int32_t command, const std::string& data) override {
        std::printf("message %s  command %d  %s\n", from.c_str(), command, data.c_str());
    }
    void Event_Error(std::int32_t code) override { std::printf("socket error %d\n", code); }
};

class Example : public ConsoleApplication {
protected:
    std::int32_t Event_Run(const std::vector<std::string>& args) override {
        const Ref<Watcher> member = New<Watcher>();
        member->Bind(9090);
        member->Register(args.size() > 1 ? args[1] : "tintCHECK4");  // joins and announces itself
        member->UpdateMemberList();                                    // asks those already there
        for (int second = 0;; ++second) {
            for (int pass = 0; pass < 10; ++pass) DoEvents(100);  // handlers run in here
            std::fflush(stdout);
            member->SendMessageToGroup(42, "hello " + std::to_string(second));
        }
    }
};

int main(int argc, char** argv) { return ApplicationHost::Main<Example>(argc, argv); }

// Asks one member a question and waits for its answer with WaitForMessage: the question goes
// out as command 7, the answer comes back as command 8 with data. Run `wait_for_reply serve`
// on one machine and `wait_for_reply ask ADDRESS` on another.
#include <cstdio>
#include <string>

#include "messaging/easy_udp_socket.h"
#include "platform/application_host.h"
#include "platform/console_application.h"

using namespace tintcheck;

constexpr std::int32_t kQuestion = 7;
constexpr std::int32_t kAnswer = 8;

class Answerer : public EasyUDPSocket {
protected:
    void Event_ReceivedMessage(const std::string& from, std::int32_t command, const std::string&) override {
        if (command == kQuestion) SendMessageToIndividual(from, kAnswer, "42");
    }
};

class Example : public ConsoleApplication {
protected:
    std::int32_t Event_Run(const std::vector<std::string>& args) override {
        if (args.size() == 2 && args[1] == "serve") {
            const Ref<Answerer> answerer = New<Answerer>();
            answerer->Bind(9090);
            for (;;) DoEvents(100);
        }
        if (args.size() != 3 || args[1] != "ask") {
            std::fputs("usage: wait_for_reply serve | wait_for_reply ask ADDRESS\n", stderr);
            return 2;
        }
        const Ref<EasyUDPSocket> asker = New<EasyUDPSocket>();
        asker->Bind(9090);
        asker->SendMessageToIndividual(args[2], kQuestion, "what is the answer?");
        // Runs the event loop until a message with command 8 and some data arrives; there is no
        // time-out, and every other message that arrives meanwhile is dropped.
        std::string from;
        const std::string answer = asker->WaitForMessage(kAnswer, from);
        if (answer.empty()) return 1;  // the socket failed
        std::printf("%s answered %s\n", from.c_str(), answer.c_str());
        return 0;
    }
};

int main(int argc, char** argv) { return ApplicationHost::Main<Example>(argc, argv); }

/*
 * Holds the one application object in a global pointer that the constructor sets and the
 * destructor clears, and hands it out through Current.
 */
#include "platform/console_application.h"

#include "platform/reactor.h"

namespace tintcheck {

namespace {
ConsoleApplication* gApplication = nullptr;
}

ConsoleApplication::ConsoleApplication() {
    // Throwing before the assignment leaves the first application registered.
    if (gApplication != nullptr) throw RuntimeException("Only one application object can exist.");
    gApplication = this;
}

ConsoleApplication::~ConsoleApplication() { gApplication = nullptr; }

Ref<ConsoleApplication> ConsoleApplication::Current() {
    if (gApplication == nullptr) return nullptr;
    // The lock succeeds only when a shared_ptr owns the object; otherwise the branch below runs.
    if (auto owner = gApplication->weak_from_this().lock()) {
        return Ref<ConsoleApplication>(std::static_pointer_cast<ConsoleApplication>(owner));
    }
    // An application that is not shared (made on the stack) is handed out without ownership.
    return Ref<ConsoleApplication>(std::shared_ptr<ConsoleApplication>(std::shared_ptr<void>(), gApplication));
}

void ConsoleApplication::DoEvents(std::int32_t milliseconds) { Reactor::Current().Pass(milliseconds); }

std::int32_t ConsoleApplication::Event_Run(const std::vector<std::string>&) { return 0; }

bool ConsoleApplication::Event_UnhandledException(const RuntimeException&) { return false; }

}  // namespace tintcheck

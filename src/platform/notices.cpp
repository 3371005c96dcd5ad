/*
 * Routes operator notices: once SendNoticesToEventLog sets a non-empty source, each goes to the
 * event log, an error only for failures; before that, to standard error with the given line end.
 */
#include "platform/notices.h"

#include "platform/os/host_system.h"

namespace tintcheck {

namespace {
std::string& EventLogSource() {
    // Never deleted, so notices written during static destruction still find it.
    static auto* const source = new std::string();  // lives as long as the process
    return *source;
}
}  // namespace

namespace {
void Write(std::string_view text, NoticeKind kind, std::string_view lineEnd) noexcept {
    const std::string& source = EventLogSource();
    if (!source.empty()) {
        os::WriteEventLog(source, text, kind == NoticeKind::Failure);
        return;
    }
    os::WriteStandardError(text);
    os::WriteStandardError(lineEnd);
}
}  // namespace

void WriteNotice(std::string_view text, NoticeKind kind) noexcept { Write(text, kind, "\n"); }

void WriteFailureReport(std::string_view text) noexcept { Write(text, NoticeKind::Failure, ""); }

void SendNoticesToEventLog(std::string source) { EventLogSource() = std::move(source); }

}  // namespace tintcheck

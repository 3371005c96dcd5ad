// One-line notices for the operator: what failed and what recovered. They go to standard error,
// or, while the application runs as a service and has no standard error, to the system's event
// log under the service's name.
#pragma once

#include <string>
#include <string_view>

namespace tintcheck {

enum class NoticeKind { Failure, Recovery };

// Writes `text` as it stands, with a line break after it on standard error.
void WriteNotice(std::string_view text, NoticeKind kind) noexcept;
// Writes the report of an exception that ends the application: unchanged on standard error.
void WriteFailureReport(std::string_view text) noexcept;

// From now on notices go to the event log under `source`; the service host calls this before
// the application runs.
void SendNoticesToEventLog(std::string source);

}  // namespace tintcheck

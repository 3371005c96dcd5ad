// How the client shows what it saw: lines on standard output that fail loudly, timestamps,
// message data for a terminal, and JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "shared/errors.h"

namespace tintcheck::tool {

// Writes one line to standard output at once; raises OutputError when it cannot.
void Line(std::string_view text);

// A JSON document on one line. Texts that are not UTF-8 (a group name, message data) have
// their invalid bytes replaced, so the document stays valid.
std::string JsonLine(const nlohmann::json& document);

// A time as ISO 8601 in UTC, to the millisecond.
std::string IsoTime(std::chrono::system_clock::time_point at);
// The current time, so.
std::string Timestamp();

// Message data for a terminal: quoted text when every byte is printable ASCII, hex otherwise.
std::string ShowData(std::string_view data);

// Message data for JSON: the text when it is printable ASCII, otherwise its hex digits.
void PutData(nlohmann::json& document, std::string_view data);

}  // namespace tintcheck::tool

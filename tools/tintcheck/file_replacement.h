// Replacing a file that another program reads (a Prometheus file_sd list, an Ansible inventory)
// at once and safely: the text goes to a new file of a name nobody can foresee, beside the old
// one and made with O_EXCL, so a planted link or a second run at the same time cannot be written
// through; it takes the old file's mode and owner (0644 for a new file, whatever the umask);
// it is flushed to the disk and only then renamed over the old one, so a reader sees the old
// file or the new one, whole, even after a crash.
#pragma once

#include <string>
#include <string_view>

namespace tintcheck::tool {

// Replaces `path` with `text`; raises OutputError when it cannot, leaving `path` as it was.
void ReplaceFileContents(const std::string& path, std::string_view text);

// Whether `path` holds anything: false for an empty file, or where there is none.
bool HoldsSomething(const std::string& path);

}  // namespace tintcheck::tool

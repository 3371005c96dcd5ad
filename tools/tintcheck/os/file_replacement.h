// Replacing a file that another program reads (a Prometheus file_sd list, an Ansible inventory)
// at once and safely: the text goes to a new file of a name nobody can foresee, beside the old
// one and made exclusively, so a planted link or a second run at the same time cannot be
// written through; it takes the old file's owner and mode, set-id bits included (0644 for a new
// file, whatever the umask); it is flushed to the disk and only then put in the old one's place,
// so a reader sees the old file or the new one, whole, even after a crash. Only a regular file is
// replaced: a link, a device, a pipe or a folder of that name is refused and left as it is.
#pragma once

#include <string>
#include <string_view>

namespace tintcheck::tool {

// Raises UsageError when `path` exists and is not a regular file (a symbolic link is refused,
// not followed): the run would replace something that was never its list.
void CheckReplaceable(const std::string& path);

// Replaces `path` with `text`; raises OutputError when it cannot, leaving `path` as it was.
void ReplaceFileContents(const std::string& path, std::string_view text);

// Each system's file: what `path` is when it exists and is not a regular file ("a symbolic
// link", "a device", ...); empty otherwise. A link is looked at itself, not followed.
std::string NotRegular(const std::string& path);
// Raises OutputError when `path` is no longer a regular file: the run lasts seconds, and the
// name may have changed hands since CheckReplaceable.
void CheckStillReplaceable(const std::string& path);

}  // namespace tintcheck::tool

#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace korvane::platform {

// Replaces `target` with `text` in one step: the text goes to `target` + ".tmp" in the same
// directory (created exclusively, mode 0600, synced to disk), which is then renamed over the
// target and the directory synced, so a reader or a power loss sees either the old or the new
// content. Whatever is at the temporary path first is unlinked (a stale temporary, a link, a FIFO:
// never followed, opened or waited on); only a removal that fails (a directory there) fails the
// save. A temporary whose writing failed is removed at once. The directory is locked (flock) for
// the whole replacement, so two processes saving into it never tear a file; a lock that another
// process holds for about 2 seconds fails the save with "write {target}" over "the data
// directory is locked by another process" (the saves of this process take turns before that). A
// directory sync that cannot be done after the rename is not a failure. Errors: "write
// {temporary}" or "rename to {target}", each over the system's error. Callers keep two
// replacements of one target in one process apart; both use the same temporary file.
// A text longer than `max_bytes` (the bound the file's reader applies) fails with "write
// {temporary}" over a cause naming the bound, before anything is touched: a save never leaves a
// file its own reader would refuse.
util::Status replace_file(const std::filesystem::path& target, std::string_view text, size_t max_bytes = SIZE_MAX);
// The bound check of replace_file on its own, with the same error, for a caller that must know
// before it does anything else of the save.
util::Status check_fits(const std::filesystem::path& target, std::string_view text, size_t max_bytes);

// Reads the whole content of a regular file of at most `max_bytes`; fails with "read {path}" over
// the system's error. Anything else (a FIFO would wait for a writer for ever, a device may never
// end) is refused the same way, and so is a larger file: by its size before anything is read, and
// by never reading more than one byte past the bound (a file that grows, or whose size says
// nothing). Every file this program did not write itself in this run is read through here, with
// a bound that fits its kind.
util::Result<std::string> read_file(const std::filesystem::path& path, size_t max_bytes);

}  // namespace korvane::platform

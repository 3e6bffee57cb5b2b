#include "platform/plist.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include <plist/plist.h>

namespace korvane::platform {
namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  // Not blocking on open, and only regular files: a FIFO would wait for a writer forever and a
  // device such as /dev/zero never ends.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      // The parser takes a 32-bit length.
      if (data.size() > std::numeric_limits<uint32_t>::max()) {
        ok = false;
        break;
      }
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return data;
}

}  // namespace

void Plist::Free::operator()(void* node) const {
  plist_free(static_cast<plist_t>(node));
}

std::optional<Plist> Plist::parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  return Plist(root);
}

std::optional<Plist> Plist::load(const std::filesystem::path& path) {
  auto data = read_file(path);
  if (!data) return std::nullopt;
  return parse(*data);
}

std::optional<std::string> Plist::string_value(const std::string& key) const {
  auto root = static_cast<plist_t>(root_.get());
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  plist_t item = plist_dict_get_item(root, key.c_str());
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (!text) return std::nullopt;
  return std::string(text, static_cast<size_t>(length));
}

}  // namespace korvane::platform

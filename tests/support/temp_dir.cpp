/*
 * TempDir makes a unique directory with mkdtemp and removes it with its contents on destruction,
 * and `write` places files under it. ScopedEnv records a variable's value on construction and puts
 * it back, or unsets it, on destruction.
 */
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace korvane::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so `tmpl` holds the created path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Every step reports into `ec`, so the destructor never throws; a failed removal leaves the
  // directory behind.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec); !ec && it != decltype(it)();
       it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content, bool executable) const {
  auto p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  {
    // The inner scope closes the stream before chmod. `trunc` makes a second write to the same
    // path replace the earlier content.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  if (executable) ::chmod(p.c_str(), 0755);
  return p;
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // The old value is copied now because the setenv or unsetenv below may invalidate the pointer
  // getenv returned.
  if (const char* v = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = v;
  }
  if (value)
    ::setenv(name_.c_str(), value, 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace korvane::testing

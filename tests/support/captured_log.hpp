#pragma once
// The program's log lines while a test runs, from `level` up, as the text they would print.
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include "util/log.hpp"

namespace korvane::testing {

class CapturedLog {
 public:
  explicit CapturedLog(const char* level = "trace") {
    util::log::init(level, util::log::Style::Never, std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
  }
  ~CapturedLog() { util::log::init("", util::log::Style::Never); }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  std::string text() {
    util::log::logger(util::log::Target::Lib)->flush();
    return out_.str();
  }

 private:
  std::ostringstream out_;
};

}  // namespace korvane::testing

#pragma once
// The command bridge as the program sees it: one Invocation per page call, answered exactly once
// through its Responder.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "util/error.hpp"

namespace korvane::shell {

// Delivers one answer to the calling page. Move-only; the first answer wins and any later one is
// ignored (returns false). Destroying a responder that never answered rejects the call with
// "command <name> was dropped without an answer", so a page is never left waiting.
class Responder {
 public:
  using Sink = std::function<void(bool ok, nlohmann::ordered_json value)>;
  Responder() = default;
  Responder(std::string command, Sink sink);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // Members are handed on in the value's own order (a nlohmann::json's are sorted).
  bool resolve(nlohmann::ordered_json value);
  // The page's call is rejected with `message` as a JSON string.
  bool reject(std::string message);
  // A failed result rejects with the error's outermost message.
  bool respond(util::Result<nlohmann::json> result);
  bool respond(util::Result<nlohmann::ordered_json> result);
  bool respond(const util::Status& status);  // null on success
  [[nodiscard]] bool answered() const { return !sink_; }

 private:
  bool send(bool ok, nlohmann::ordered_json value);
  std::string command_;
  Sink sink_;
};

using InvokeBody = std::variant<nlohmann::json, std::vector<uint8_t>>;

// One call of a page. The program's invoke handler (AppOptions::invoke) returns true when it knows
// the name (it has then answered or will answer, possibly from a task that took the responder);
// false leaves the responder unanswered and the framework rejects the call as not found.
struct Invocation {
  std::string command;
  InvokeBody body;
  std::string window_label;
  std::string origin;
  Responder responder;
  App app;
  [[nodiscard]] Window window() const { return Window(app.core(), window_label); }
};

// The framework's own errors, each naming the command (and the key for arguments).
namespace bridge_error {
std::string not_found(std::string_view command);
std::string missing_key(std::string_view command, std::string_view key);
std::string invalid_type(std::string_view command, std::string_view key, std::string_view detail);
std::string raw_body(std::string_view command, std::string_view key);
std::string missing_state(std::string_view command, std::string_view name);
std::string not_allowed(std::string_view command);
std::string not_supported(std::string_view command);
std::string dropped(std::string_view command);
}  // namespace bridge_error

// Argument readers for commands. Each error is the framework's argument error, naming the command
// and the key; JSON null is a wrong type for a required argument.
//
// The value under `key` (may be null); missing key, raw-bytes body or a body that is not an object
// give the argument error.
util::Result<const nlohmann::json*> arg_value(const Invocation& inv, std::string_view key);
// An argument error carrying a reader's message (records read by the program's own reader).
util::Error arg_error(const Invocation& inv, std::string_view key, std::string_view detail);

// "string \"x\"", "integer 0", "null", ... as argument errors show a value found.
std::string describe_json(const nlohmann::json& value);

// T: std::string, bool, int64_t, uint64_t, double or nlohmann::json (any value but null).
template <typename T>
util::Result<T> arg(const Invocation& inv, std::string_view key);
// Absent when the key is missing or its value is null.
template <typename T>
util::Result<std::optional<T>> optional_arg(const Invocation& inv, std::string_view key);

// The managed state of type T, or the state error naming `name` and the command.
template <typename T>
util::Result<std::shared_ptr<T>> require_state(const Invocation& inv, std::string_view name) {
  if (auto value = inv.app.state<T>()) return value;
  return tl::unexpected<util::Error>(util::Error(bridge_error::missing_state(inv.command, name)));
}

extern template util::Result<std::string> arg<std::string>(const Invocation&, std::string_view);
extern template util::Result<bool> arg<bool>(const Invocation&, std::string_view);
extern template util::Result<int64_t> arg<int64_t>(const Invocation&, std::string_view);
extern template util::Result<uint64_t> arg<uint64_t>(const Invocation&, std::string_view);
extern template util::Result<double> arg<double>(const Invocation&, std::string_view);
extern template util::Result<nlohmann::json> arg<nlohmann::json>(const Invocation&, std::string_view);
extern template util::Result<std::optional<std::string>> optional_arg<std::string>(const Invocation&, std::string_view);
extern template util::Result<std::optional<bool>> optional_arg<bool>(const Invocation&, std::string_view);
extern template util::Result<std::optional<int64_t>> optional_arg<int64_t>(const Invocation&, std::string_view);
extern template util::Result<std::optional<uint64_t>> optional_arg<uint64_t>(const Invocation&, std::string_view);
extern template util::Result<std::optional<double>> optional_arg<double>(const Invocation&, std::string_view);
extern template util::Result<std::optional<nlohmann::json>> optional_arg<nlohmann::json>(const Invocation&,
                                                                                         std::string_view);

}  // namespace korvane::shell

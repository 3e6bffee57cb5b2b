/*
 * Implements the answer path and the argument readers of a page command. A Responder owns a
 * one-shot sink: send takes the sink out before calling it, so only the first resolve, reject or
 * respond reaches the page and later ones return false, while the destructor and move assignment
 * reject a call still pending. The bridge_error functions format the framework's messages.
 * arg_value, convert, arg and optional_arg build on them to read typed arguments from an
 * Invocation's JSON body. The explicit instantiations at the end supply the code for the types the
 * header declares extern.
 */
#include "shell/bridge.hpp"

#include <limits>

#include <fmt/format.h>

namespace korvane::shell {

// ---- Responder -------------------------------------------------------------------------------

Responder::Responder(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}

// The source's sink is nulled with exchange rather than left in an unspecified moved-from state,
// so the source's destructor sees no pending call and sends nothing.
Responder::Responder(Responder&& other) noexcept
    : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // A call this responder still holds is rejected as dropped before it is overwritten, so
    // replacing an unanswered responder never leaves its page waiting; the self-assignment check
    // keeps a responder from rejecting its own call.
    if (sink_) send(false, bridge_error::dropped(command_));
    command_ = std::move(other.command_);
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

// Default-constructed, moved-from and answered responders hold no sink, so only a responder that
// never answered rejects here.
Responder::~Responder() {
  if (sink_) send(false, bridge_error::dropped(command_));
}

bool Responder::send(bool ok, nlohmann::ordered_json value) {
  if (!sink_) return false;
  // The sink is taken out before it runs, so a sink that calls back into this responder finds it
  // already answered and gets false.
  auto sink = std::exchange(sink_, nullptr);
  sink(ok, std::move(value));
  return true;
}

bool Responder::resolve(nlohmann::ordered_json value) {
  return send(true, std::move(value));
}
bool Responder::reject(std::string message) {
  return send(false, nlohmann::ordered_json(std::move(message)));
}
bool Responder::respond(util::Result<nlohmann::json> result) {
  // Converted member by member: a sorted value cannot be moved into an ordered one.
  if (result) return resolve(*result);
  return reject(result.error().outermost());
}
bool Responder::respond(util::Result<nlohmann::ordered_json> result) {
  if (result) return resolve(std::move(*result));
  return reject(result.error().outermost());
}
bool Responder::respond(const util::Status& status) {
  if (status) return resolve(nullptr);
  return reject(status.error().outermost());
}

// ---- Errors ----------------------------------------------------------------------------------

namespace bridge_error {
std::string not_found(std::string_view command) {
  return fmt::format("command \"{}\" not found", command);
}
std::string missing_key(std::string_view command, std::string_view key) {
  // The key is named twice, once as the argument and once in the reason: key "path" of command
  // "open" gives invalid argument "path" for command "open": missing required key "path".
  return fmt::format("invalid argument \"{}\" for command \"{}\": missing required key \"{}\"", key, command, key);
}
std::string invalid_type(std::string_view command, std::string_view key, std::string_view detail) {
  return fmt::format("invalid argument \"{}\" for command \"{}\": {}", key, command, detail);
}
std::string raw_body(std::string_view command, std::string_view key) {
  // Built through invalid_type so a raw-bytes body reads like any other argument error for the key
  // asked for.
  return invalid_type(command, key, "the arguments were sent as raw bytes, not as a JSON object");
}
std::string missing_state(std::string_view command, std::string_view name) {
  return fmt::format("state \"{}\" needed by command \"{}\" is not managed", name, command);
}
std::string not_allowed(std::string_view command) {
  return fmt::format("command \"{}\" is not allowed for this window and origin", command);
}
std::string not_supported(std::string_view command) {
  return fmt::format("command \"{}\" is not supported by this host", command);
}
std::string dropped(std::string_view command) {
  return fmt::format("command \"{}\" was dropped without an answer", command);
}
}  // namespace bridge_error

// ---- Arguments -------------------------------------------------------------------------------

std::string describe_json(const nlohmann::json& v) {
  // Scalars are spelled out, with strings quoted and escaped by dump, while arrays and objects are
  // only named, so an error never repeats a whole nested body; 3 gives "integer 3", true gives
  // "boolean true".
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean {}", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer {}", v.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point {}", v.dump());
    case nlohmann::json::value_t::string: return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    // Binary values and any type not listed above land here.
    default: return "binary";
  }
}

util::Error arg_error(const Invocation& inv, std::string_view key, std::string_view detail) {
  return util::Error(bridge_error::invalid_type(inv.command, key, detail));
}

util::Result<const nlohmann::json*> arg_value(const Invocation& inv, std::string_view key) {
  // A body that arrived as raw bytes has no keys to look in, so every key gets the raw-body error.
  const auto* body = std::get_if<nlohmann::json>(&inv.body);
  if (!body) return util::fail(bridge_error::raw_body(inv.command, key));
  // A null body reads as every key missing rather than as a body of the wrong type.
  if (body->is_null()) return util::fail(bridge_error::missing_key(inv.command, key));
  if (!body->is_object()) {
    return util::fail(
        arg_error(inv, key, fmt::format("the arguments are {}, not a JSON object", describe_json(*body))));
  }
  auto it = body->find(key);
  if (it == body->end()) return util::fail(bridge_error::missing_key(inv.command, key));
  // The pointer points into inv.body and stays valid only while that invocation and its body are
  // left unchanged.
  return &*it;
}

namespace {

util::Error type_error(const Invocation& inv, std::string_view key, const nlohmann::json& v,
                       std::string_view expected) {
  return arg_error(inv, key, fmt::format("invalid type: {}, expected {}", describe_json(v), expected));
}

template <typename T>
util::Result<T> convert(const Invocation& inv, std::string_view key, const nlohmann::json& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.is_string()) return v.get<std::string>();
    return util::fail(type_error(inv, key, v, "a string"));
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.is_boolean()) return v.get<bool>();
    return util::fail(type_error(inv, key, v, "a boolean"));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      // nlohmann parses non-negative integers as unsigned, so this is the common path; a value
      // above the int64 maximum, such as 9223372036854775808, is refused instead of wrapping to a
      // negative number.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
      return util::fail(type_error(inv, key, v, "a signed 64-bit integer"));
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return util::fail(type_error(inv, key, v, "a signed 64-bit integer"));
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    // A signed value is accepted only when non-negative: -1 fails instead of becoming
    // 18446744073709551615.
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return util::fail(type_error(inv, key, v, "an unsigned 64-bit integer"));
  } else if constexpr (std::is_same_v<T, double>) {
    // Integers of either kind are accepted and converted; ones beyond 2^53 may lose precision as a
    // double.
    if (v.is_number()) return v.get<double>();
    return util::fail(type_error(inv, key, v, "a number"));
  } else {
    static_assert(std::is_same_v<T, nlohmann::json>);
    // Null is the only value refused, so a required argument of any type must still be present and
    // non-null.
    if (!v.is_null()) return v;
    return util::fail(type_error(inv, key, v, "any value"));
  }
}

}  // namespace

template <typename T>
util::Result<T> arg(const Invocation& inv, std::string_view key) {
  // Lookup errors come first, so a missing key is reported as missing, not as a wrong type.
  KORVANE_TRY(v, arg_value(inv, key));
  return convert<T>(inv, key, *v);
}

template <typename T>
util::Result<std::optional<T>> optional_arg(const Invocation& inv, std::string_view key) {
  const auto* body = std::get_if<nlohmann::json>(&inv.body);
  if (!body) return util::fail(bridge_error::raw_body(inv.command, key));
  // Only a missing key or a null value gives empty; a body that is neither object nor null falls
  // through to arg, which reports it as not an object.
  if (body->is_object()) {
    auto it = body->find(key);
    if (it == body->end() || it->is_null()) return std::optional<T>();
  } else if (body->is_null()) {
    return std::optional<T>();
  }
  // arg looks the key up again; a present value of the wrong type stays an error and is not turned
  // into an absent value.
  KORVANE_TRY(v, arg<T>(inv, key));
  return std::optional<T>(std::move(v));
}

// Each line matches one extern declaration in the header; a type added there needs a line here
// too, or its calls fail to link.
template util::Result<std::string> arg<std::string>(const Invocation&, std::string_view);
template util::Result<bool> arg<bool>(const Invocation&, std::string_view);
template util::Result<int64_t> arg<int64_t>(const Invocation&, std::string_view);
template util::Result<uint64_t> arg<uint64_t>(const Invocation&, std::string_view);
template util::Result<double> arg<double>(const Invocation&, std::string_view);
template util::Result<nlohmann::json> arg<nlohmann::json>(const Invocation&, std::string_view);
template util::Result<std::optional<std::string>> optional_arg<std::string>(const Invocation&, std::string_view);
template util::Result<std::optional<bool>> optional_arg<bool>(const Invocation&, std::string_view);
template util::Result<std::optional<int64_t>> optional_arg<int64_t>(const Invocation&, std::string_view);
template util::Result<std::optional<uint64_t>> optional_arg<uint64_t>(const Invocation&, std::string_view);
template util::Result<std::optional<double>> optional_arg<double>(const Invocation&, std::string_view);
template util::Result<std::optional<nlohmann::json>> optional_arg<nlohmann::json>(const Invocation&, std::string_view);

}  // namespace korvane::shell

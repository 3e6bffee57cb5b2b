/*
 * Parses a page's bridge message through nlohmann's SAX interface, so limits are checked as tokens
 * arrive: StrictSax passes each event on to the library's DOM builder after counting container
 * depth and recording each object's keys. Any callback that returns false stops the parse, and a
 * stopped, failed or not fully consumed input gives an empty result.
 */
#include "shell/bridge_message.hpp"

#include <set>
#include <string>
#include <vector>

namespace korvane::shell {
namespace {

using Json = nlohmann::json;

// Builds the value with nlohmann's own DOM builder, refusing depth and duplicate keys on the way,
// before any deep value exists.
class StrictSax {
 public:
  // false turns off the DOM builder's exceptions, so a malformed document shows up as a false
  // return rather than a throw.
  explicit StrictSax(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    // Objects and arrays share one counter, so any mix of the two counts toward kMaxMessageDepth;
    // with 128, the 129th nested open container stops the parse.
    if (++depth_ > kMaxMessageDepth) return false;
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(std::string& k) {
    // One key set per open object, pushed at start_object and popped at end_object, so a key may
    // recur in sibling or nested objects; only a repeat within one object stops the parse.
    if (!keys_.back().insert(k).second) return false;
    return dom_.key(k);
  }
  bool end_object() {
    --depth_;
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    if (++depth_ > kMaxMessageDepth) return false;
    return dom_.start_array(n);
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    failed_ = true;
    return false;
  }
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<std::set<std::string>> keys_;
  size_t depth_ = 0;
  bool failed_ = false;
};

}  // namespace

std::optional<Json> parse_bridge_message(std::string_view text) {
  Json root;
  StrictSax sax(root);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (!ok || sax.failed()) return std::nullopt;
  return root;
}

}  // namespace korvane::shell

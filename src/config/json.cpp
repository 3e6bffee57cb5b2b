/*
 * Converts the configuration, state and wire records to and from JSON through per-type tables of
 * fields. Each Record specialisation lists a record's keys, members and flags, and Codec<T> turns
 * that table into a reader over the positioned Node tree from json_tree and a writer to an ordered
 * nlohmann value. Strings, booleans, unsigned integers, timestamps, any-JSON values, enumerations,
 * optionals and vectors each have their own codec. Reading goes from text through parse_tree, or
 * from a parsed value through tree_from_any, into Codec::read, and the public readers turn the
 * ReadError the codecs throw into a failed Result. Writing goes through Codec::write and then
 * dump, which replaces invalid UTF-8; the explicit instantiations at the end fix which record
 * types the header's templates serve.
 */
#include "config/json.hpp"

#include <array>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/json_tree.hpp"
#include "util/unicode.hpp"

namespace korvane::config {
namespace {

using detail::kNoPos;
using detail::Node;
using detail::ReadError;
using Kind = Node::Kind;
using OJson = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// Field tables. Each record lists its fields once, in declaration order, which is the key order
// of both written forms and the value order of the array form.

enum FieldFlags : unsigned {
  kRequired = 0,  // an object without the key rejects the record
  kDefault = 1,   // an absent key leaves the member as a fresh record holds it (none, true, ...)
  kOmitNone = 2,  // a none value leaves the key out instead of writing null
  kTail = 4,      // the array form may leave this value off (from the end)
  kReadOnly = 8,  // read when present, never written
};

// One entry of a record's table: the JSON key, a pointer to the member it fills, and a mix of the
// flags above.
template <class Rec, class M>
struct Field {
  std::string_view key;
  M Rec::*member;
  unsigned flags;
};

// Lets the tables deduce Rec and M from the member pointer; the flags default to kRequired, which
// is zero, so a plain entry has none of the optional behaviours.
template <class Rec, class M>
constexpr Field<Rec, M> field(std::string_view key, M Rec::*member, unsigned flags = kRequired) {
  return {key, member, flags};
}

// clang-format off
template <class T>
struct Record;

// The array form may hold six values and leave backendUrl off; an object may leave out both
// logoUrl and backendUrl.
template <>
struct Record<OrgConfig> {
  using R = OrgConfig;
  static constexpr std::string_view name = "OrgConfig";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name),
      field("itEmail", &R::itEmail),
      field("dpoEmail", &R::dpoEmail),
      field("logoUrl", &R::logoUrl, kDefault),
      field("consentVersion", &R::consentVersion),
      field("hardBlockOnDecline", &R::hardBlockOnDecline),
      field("backendUrl", &R::backendUrl, kDefault | kTail));
};

template <>
struct Record<SoftwareEntry> {
  using R = SoftwareEntry;
  static constexpr std::string_view name = "SoftwareEntry";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id),
      field("name", &R::name),
      field("vendor", &R::vendor),
      field("version", &R::version),
      field("installDate", &R::installDate),
      field("status", &R::status));
};

template <>
struct Record<OsLicense> {
  using R = OsLicense;
  static constexpr std::string_view name = "OsLicense";
  static constexpr auto fields = std::make_tuple(
      field("status", &R::status),
      field("edition", &R::edition, kDefault | kOmitNone),
      field("channel", &R::channel, kDefault | kOmitNone),
      field("genuine", &R::genuine, kDefault | kOmitNone),
      field("suspicious", &R::suspicious, kDefault),
      field("detail", &R::detail, kDefault | kOmitNone),
      field("signals", &R::signals, kDefault | kOmitNone));
};

template <>
struct Record<ScanResult> {
  using R = ScanResult;
  static constexpr std::string_view name = "ScanResult";
  static constexpr auto fields = std::make_tuple(
      field("scannedAt", &R::scannedAt),
      field("status", &R::status),
      field("totalSoftware", &R::totalSoftware),
      field("attentionCount", &R::attentionCount),
      field("software", &R::software),
      field("osLicense", &R::osLicense, kDefault | kOmitNone));
};

// The stored form: the credentials live in the credential store, but files of older builds still
// hold them first, so they are read and never written.
template <>
struct Record<EnrolmentState> {
  using R = EnrolmentState;
  static constexpr std::string_view name = "EnrolmentState";
  static constexpr auto fields = std::make_tuple(
      field("device_key", &R::device_key, kDefault | kReadOnly),
      field("hmac_secret", &R::hmac_secret, kDefault | kReadOnly),
      field("tenant_id", &R::tenant_id),
      field("enrolled_at", &R::enrolled_at));
};

template <>
struct Record<TelemetryStatus> {
  using R = TelemetryStatus;
  static constexpr std::string_view name = "TelemetryStatus";
  static constexpr auto fields = std::make_tuple(
      field("at", &R::at),
      field("op", &R::op),
      field("ok", &R::ok),
      field("detail", &R::detail));
};

// min_array gives 4 here, because notifications_muted_until is the last field without kTail: an
// array of four values reads, and the last three fields keep their fresh values.
template <>
struct Record<AgentState> {
  using R = AgentState;
  static constexpr std::string_view name = "AgentState";
  static constexpr auto fields = std::make_tuple(
      field("last_scan", &R::last_scan, kDefault),
      field("last_telemetry_payload", &R::last_telemetry_payload, kDefault),
      field("diagnostics_enabled", &R::diagnostics_enabled),
      field("notifications_muted_until", &R::notifications_muted_until, kDefault),
      field("enrolment", &R::enrolment, kDefault | kTail),
      field("last_telemetry_status", &R::last_telemetry_status, kDefault | kTail),
      field("anonymize_username", &R::anonymize_username, kDefault | kTail));
};

template <>
struct Record<ConsentRecord> {
  using R = ConsentRecord;
  static constexpr std::string_view name = "ConsentRecord";
  static constexpr auto fields = std::make_tuple(
      field("consented", &R::consented),
      field("consentedAt", &R::consentedAt),
      field("consentVersion", &R::consentVersion),
      field("locale", &R::locale));
};

template <>
struct Record<ConsentInput> {
  using R = ConsentInput;
  static constexpr std::string_view name = "ConsentInput";
  static constexpr auto fields = std::make_tuple(
      field("consented", &R::consented),
      field("consentVersion", &R::consentVersion),
      field("locale", &R::locale));
};

template <>
struct Record<SystemInfo> {
  using R = SystemInfo;
  static constexpr std::string_view name = "SystemInfo";
  static constexpr auto fields = std::make_tuple(
      field("hostname", &R::hostname),
      field("username", &R::username, kDefault | kOmitNone),
      field("os", &R::os),
      field("os_version", &R::os_version),
      field("architecture", &R::architecture, kDefault | kOmitNone),
      field("domain", &R::domain, kDefault | kOmitNone),
      field("os_license", &R::os_license, kDefault | kOmitNone));
};

template <>
struct Record<EnrolmentRequest> {
  using R = EnrolmentRequest;
  static constexpr std::string_view name = "EnrolmentRequest";
  static constexpr auto fields = std::make_tuple(
      field("enrollment_key", &R::enrollment_key),
      field("system", &R::system),
      field("agent_version", &R::agent_version));
};

template <>
struct Record<EnrolmentResponse> {
  using R = EnrolmentResponse;
  static constexpr std::string_view name = "EnrolmentResponse";
  static constexpr auto fields = std::make_tuple(
      field("device_key", &R::device_key),
      field("hmac_secret", &R::hmac_secret),
      field("tenant_id", &R::tenant_id),
      field("org_name", &R::org_name, kDefault | kTail));
};

template <>
struct Record<HeartbeatRequest> {
  using R = HeartbeatRequest;
  static constexpr std::string_view name = "HeartbeatRequest";
  static constexpr auto fields = std::make_tuple(
      field("agent_version", &R::agent_version),
      field("system", &R::system),
      field("at", &R::at),
      field("queue_depth", &R::queue_depth));
};

// Every field carries kDefault and kTail, so both {} and [] read as a fresh RemoteConfig.
template <>
struct Record<RemoteConfig> {
  using R = RemoteConfig;
  static constexpr std::string_view name = "RemoteConfig";
  static constexpr auto fields = std::make_tuple(
      field("org_name", &R::org_name, kDefault | kTail),
      field("backend_url", &R::backend_url, kDefault | kTail));
};

template <>
struct Record<HeartbeatResponse> {
  using R = HeartbeatResponse;
  static constexpr std::string_view name = "HeartbeatResponse";
  static constexpr auto fields = std::make_tuple(field("remote_config", &R::remote_config, kDefault | kTail));
};

template <>
struct Record<VerdictSoftware> {
  using R = VerdictSoftware;
  static constexpr std::string_view name = "VerdictSoftware";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id),
      field("name", &R::name),
      field("vendor", &R::vendor, kDefault | kOmitNone),
      field("version", &R::version, kDefault | kOmitNone),
      field("install_date", &R::install_date, kDefault | kOmitNone));
};

template <>
struct Record<Verdict> {
  using R = Verdict;
  static constexpr std::string_view name = "Verdict";
  static constexpr auto fields = std::make_tuple(
      field("software", &R::software),
      field("status", &R::status),
      field("signals", &R::signals, kDefault | kOmitNone));
};

template <>
struct Record<Tally> {
  using R = Tally;
  static constexpr std::string_view name = "Tally";
  static constexpr auto fields = std::make_tuple(
      field("total", &R::total),
      field("licensed", &R::licensed),
      field("free", &R::free),
      field("pirated", &R::pirated),
      field("unknown", &R::unknown));
};

template <>
struct Record<ReportRequest> {
  using R = ReportRequest;
  static constexpr std::string_view name = "ReportRequest";
  static constexpr auto fields = std::make_tuple(
      field("agent_version", &R::agent_version),
      field("system", &R::system),
      field("scanned_at", &R::scanned_at),
      field("verdicts", &R::verdicts),
      field("tally", &R::tally),
      field("scan_duration_ms", &R::scan_duration_ms));
};

template <>
struct Record<Classification> {
  using R = Classification;
  static constexpr std::string_view name = "Classification";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id),
      field("status", &R::status));
};

// An answer without classifications reads as a fresh record, with the list left as a
// default-constructed vector holds it.
template <>
struct Record<ReportResponse> {
  using R = ReportResponse;
  static constexpr std::string_view name = "ReportResponse";
  static constexpr auto fields = std::make_tuple(field("classifications", &R::classifications, kDefault | kTail));
};

// clang-format on

// Enumerations: the accepted texts in ordinal order.
template <class E>
struct Enum;

// from_text casts the index of the matching text to the enumeration, so each text's position must
// equal its enumerator's value; the writer uses to_string and not this table.
template <>
struct Enum<SoftwareStatus> {
  static constexpr std::string_view name = "SoftwareStatus";
  static constexpr std::array<std::string_view, 4> texts = {"licensed", "free", "attention", "unknown"};
};

template <>
struct Enum<ScanStatus> {
  static constexpr std::string_view name = "ScanStatus";
  static constexpr std::array<std::string_view, 3> texts = {"ok", "warning", "critical"};
};

// ---------------------------------------------------------------------------------------------
// Value codecs: how each field type is read from a tree node and written.

[[noreturn]] void invalid_type(const Node& n, std::string_view expected) {
  // The offset is the node's end, so the reported position falls just after the offending value;
  // e.g. a number where a string belongs gives "invalid type: integer `5`, expected a string".
  throw ReadError{fmt::format("invalid type: {}, expected {}", detail::describe(n), expected), n.end};
}

template <class T>
struct Codec;

template <class T>
concept IsRecord = requires {
  Record<T>::fields;
};
template <class T>
concept IsEnum = requires {
  Enum<T>::texts;
};

// Lets write_field apply kOmitNone only to optional members.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <>
struct Codec<std::string> {
  static void read(const Node& n, std::string& out) {
    if (n.kind != Kind::String) invalid_type(n, "a string");
    out = n.s;
  }
  static OJson write(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
  static void read(const Node& n, bool& out) {
    if (n.kind != Kind::Bool) invalid_type(n, "a boolean");
    out = n.b;
  }
  static OJson write(bool v) { return v; }
};

// Negative integers and values above U's maximum give an "invalid value" message, while floats,
// strings and the other kinds give "invalid type"; e.g. 4294967296 read as u32 exceeds 4294967295
// and is refused. The result stays uint64_t, so the caller narrows it only after this check.
template <class U>
uint64_t read_unsigned(const Node& n, std::string_view name) {
  if (n.kind == Kind::Signed) {
    throw ReadError{fmt::format("invalid value: integer `{}`, expected {}", n.i, name), n.end};
  }
  if (n.kind != Kind::Unsigned) invalid_type(n, name);
  if (n.u > std::numeric_limits<U>::max()) {
    throw ReadError{fmt::format("invalid value: integer `{}`, expected {}", n.u, name), n.end};
  }
  return n.u;
}

template <>
struct Codec<uint64_t> {
  static void read(const Node& n, uint64_t& out) { out = read_unsigned<uint64_t>(n, "u64"); }
  static OJson write(uint64_t v) { return v; }
};

template <>
struct Codec<uint32_t> {
  static void read(const Node& n, uint32_t& out) { out = static_cast<uint32_t>(read_unsigned<uint32_t>(n, "u32")); }
  static OJson write(uint32_t v) { return v; }
};

template <>
struct Codec<Timestamp> {
  // A non-string is a type error; a string that parse_timestamp rejects carries that error's
  // outermost message, placed at the string's end.
  static void read(const Node& n, Timestamp& out) {
    if (n.kind != Kind::String) invalid_type(n, "an RFC 3339 date and time string");
    auto t = parse_timestamp(n.s);
    if (!t) throw ReadError{t.error().outermost(), n.end};
    out = *t;
  }
  static OJson write(const Timestamp& v) { return format_timestamp(v); }
};

template <>
struct Codec<AnyJson> {
  // Copies the subtree into an any-JSON value; a key repeated inside it fails with the error
  // any_from_tree fills in, keeping that key's offset.
  static void read(const Node& n, AnyJson& out) {
    ReadError err;
    if (!detail::any_from_tree(n, out, err)) throw err;
  }
  static OJson write(const AnyJson& v) { return OJson(v); }
};

template <IsEnum E>
struct Codec<E> {
  // Lists every accepted text in backticks, e.g. for ScanStatus: "expected one of `ok`, `warning`,
  // `critical`".
  [[noreturn]] static void unknown(std::string_view got, size_t at) {
    std::string list;
    for (const auto t : Enum<E>::texts) {
      if (!list.empty()) list += ", ";
      list += fmt::format("`{}`", t);
    }
    throw ReadError{fmt::format("unknown variant `{}`, expected one of {}", got, list), at};
  }
  // Comparison is exact and case-sensitive, so `Free` is refused for SoftwareStatus.
  static E from_text(std::string_view text, size_t at) {
    for (size_t k = 0; k < Enum<E>::texts.size(); ++k) {
      if (Enum<E>::texts[k] == text) return static_cast<E>(k);
    }
    unknown(text, at);
  }
  static void read(const Node& n, E& out) {
    if (n.kind == Kind::String) {
      out = from_text(n.s, n.end);
    } else if (n.kind == Kind::Object) {
      // {"free": null} stands for "free".
      if (n.members.size() != 1) throw ReadError{"invalid value: map, expected map with a single key", n.end};
      // The key is checked before its value, so an unknown key is reported ahead of a non-null
      // value; {"free": 1} gets past the key and then fails as "expected unit".
      const auto& m = n.members.front();
      out = from_text(m.key, m.key_end);
      if (m.value.kind != Kind::Null) invalid_type(m.value, "unit");
    } else {
      invalid_type(n, fmt::format("enum {}", Enum<E>::name));
    }
  }
  static OJson write(E v) { return std::string(to_string(v)); }
};

template <class T>
struct Codec<std::optional<T>> {
  // Null clears the optional; anything else must read as T, and it is built in a temporary first,
  // so a failed read does not assign out.
  static void read(const Node& n, std::optional<T>& out) {
    if (n.kind == Kind::Null) {
      out.reset();
      return;
    }
    T v{};
    Codec<T>::read(n, v);
    out = std::move(v);
  }
  static OJson write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : OJson(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  // Old contents are dropped and one default element is made per item before each is read, so T
  // must be default-constructible; the first item that fails stops the whole read.
  static void read(const Node& n, std::vector<T>& out) {
    if (n.kind != Kind::Array) invalid_type(n, "a sequence");
    out.clear();
    out.resize(n.items.size());
    for (size_t k = 0; k < n.items.size(); ++k) Codec<T>::read(n.items[k], out[k]);
  }
  static OJson write(const std::vector<T>& v) {
    OJson a = OJson::array();
    for (const auto& e : v) a.push_back(Codec<T>::write(e));
    return a;
  }
};

// Expands into one comparison per field index and calls fn only on the field whose position equals
// idx; an idx at or past the field count calls nothing.
template <class R, class F, size_t... I>
void visit_field(size_t idx, F&& fn, std::index_sequence<I...> /*unused*/) {
  ((idx == I ? (fn(std::get<I>(Record<R>::fields)), 0) : 0), ...);
}

template <IsRecord R>
struct Codec<R> {
  static constexpr auto& fields = Record<R>::fields;
  static constexpr size_t kCount = std::tuple_size_v<std::decay_t<decltype(Record<R>::fields)>>;
  using Seq = std::make_index_sequence<kCount>;

  // Values that the array form must hold: everything up to the last field not marked kTail.
  static constexpr size_t min_array() {
    // Each step bumps k to the field's 1-based position and moves min up to it unless the field is
    // kTail; e.g. OrgConfig has seven fields and only the last is kTail, so min ends at 6.
    size_t min = 0;
    size_t k = 0;
    std::apply([&](const auto&... f) { ((++k, min = (f.flags & kTail) ? min : k), ...); }, fields);
    return min;
  }

  static constexpr size_t npos = static_cast<size_t>(-1);
  // Returns the position of the first field whose key equals the given one exactly, or npos; found
  // changes only while it is still npos, so a later field with the same key could never win.
  static size_t index_of(std::string_view key) {
    size_t found = npos;
    size_t k = 0;
    std::apply([&](const auto&... f) { ((found = (found == npos && f.key == key) ? k : found, ++k), ...); }, fields);
    return found;
  }

  // Reads node n into the member at position idx with that member's own codec.
  static void read_at(size_t idx, const Node& n, R& out) {
    visit_field<R>(
        idx,
        [&](const auto& f) {
          auto& member = out.*(f.member);
          Codec<std::remove_reference_t<decltype(member)>>::read(n, member);
        },
        Seq{});
  }

  // E.g. "struct ConsentRecord with 4 elements"; kCount counts every field, kTail ones included.
  static std::string expecting() {
    return fmt::format("struct {} with {} element{}", Record<R>::name, kCount, kCount == 1 ? "" : "s");
  }

  static void read(const Node& n, R& out) {
    // Starting from a fresh record gives absent kDefault keys their default values and drops
    // anything an earlier read left in out.
    out = R{};
    if (n.kind == Kind::Object) {
      // Records which fields the object supplied, for the duplicate check here and for
      // require_seen afterwards.
      std::array<bool, kCount> seen{};
      for (const auto& m : n.members) {
        const size_t idx = index_of(m.key);
        if (idx == npos) continue;  // unknown keys are skipped whatever their value
        if (seen[idx]) throw ReadError{fmt::format("duplicate field `{}`", m.key), m.key_end};
        seen[idx] = true;
        read_at(idx, m.value, out);
      }
      size_t k = 0;
      // Checks every field in table order; the comma fold runs left to right, so seen[k++] pairs
      // each flag with its own field. A missing field without kDefault is reported at the object's
      // end.
      std::apply([&](const auto&... f) { (require_seen(seen[k++], f, n), ...); }, fields);
    } else if (n.kind == Kind::Array) {
      // Items are read by position before the length is judged, so a bad value among the first
      // kCount is reported ahead of an array that is too short or too long.
      const size_t have = n.items.size();
      for (size_t k = 0; k < have && k < kCount; ++k) read_at(k, n.items[k], out);
      if (have < min_array()) throw ReadError{fmt::format("invalid length {}, expected {}", have, expecting()), n.end};
      if (have > kCount) {
        // For too many items, the first extra item's end locates a "trailing characters" error; an
        // extra item with no position gets the length message instead.
        const Node& extra = n.items[kCount];
        if (extra.end == kNoPos) {
          throw ReadError{fmt::format("invalid length {}, expected fewer elements in array", have), kNoPos};
        }
        throw ReadError{"trailing characters", extra.end};
      }
    } else {
      invalid_type(n, fmt::format("struct {}", Record<R>::name));
    }
  }

  template <class M>
  static void require_seen(bool seen, const Field<R, M>& f, const Node& object) {
    if (!seen && !(f.flags & kDefault)) throw ReadError{fmt::format("missing field `{}`", f.key), object.end};
  }

  // Keys come out in table order because the ordered JSON object keeps insertion order.
  static OJson write(const R& v) {
    OJson o = OJson::object();
    std::apply([&](const auto&... f) { (write_field(o, v, f), ...); }, fields);
    return o;
  }

  template <class M>
  static void write_field(OJson& o, const R& v, const Field<R, M>& f) {
    // kReadOnly fields are never written, so EnrolmentState's device_key and hmac_secret are left
    // out; a none optional is skipped under kOmitNone and written as null otherwise.
    if (f.flags & kReadOnly) return;
    const M& m = v.*(f.member);
    if constexpr (IsOptional<M>::value) {
      if (!m && (f.flags & kOmitNone)) return;
    }
    o[std::string(f.key)] = Codec<M>::write(m);
  }
};

std::string dump(const OJson& j, int indent) {
  return j.dump(indent, ' ', false, OJson::error_handler_t::replace);
}

// What the written text of `j` reads back as, without the text: the writers replace bad UTF-8,
// so the value carries the replaced bytes too. `Out` decides the order of object members: sorted
// for AnyJson, as written for OJson.
template <typename Out>
Out read_back_value(const OJson& j) {
  // Keys and strings that are not valid UTF-8 go through utf8_lossy, valid ones are copied
  // unchanged, and numbers, booleans and null pass through by the default case.
  const auto text = [](const std::string& s) { return util::is_valid_utf8(s) ? s : util::utf8_lossy(s); };
  switch (j.type()) {
    case OJson::value_t::object: {
      Out out = Out::object();
      for (const auto& [key, member] : j.items()) out[text(key)] = read_back_value<Out>(member);
      return out;
    }
    case OJson::value_t::array: {
      Out out = Out::array();
      for (const auto& item : j) out.push_back(read_back_value<Out>(item));
      return out;
    }
    case OJson::value_t::string: return text(j.get_ref<const std::string&>());
    default: return Out(j);
  }
}

// Appends " at line L column C" for the error's offset; an offset of kNoPos adds nothing.
tl::unexpected<util::Error> fail_at(const ReadError& e, std::string_view text) {
  return util::fail(e.message + detail::position_suffix(text, e.offset));
}

}  // namespace

template <typename T>
std::string to_json_compact(const T& record) {
  // An indent of -1 writes no whitespace at all.
  return dump(Codec<T>::write(record), -1);
}

template <typename T>
std::string to_json_pretty(const T& record) {
  // Two spaces per nesting level, with each member or item on its own line.
  return dump(Codec<T>::write(record), 2);
}

template <typename T>
AnyJson to_json_value(const T& record) {
  return read_back_value<AnyJson>(Codec<T>::write(record));
}

template <typename T>
nlohmann::ordered_json to_json_ordered(const T& record) {
  return read_back_value<OJson>(Codec<T>::write(record));
}

template <typename T>
util::Result<T> from_json_text(std::string_view text) {
  // Syntax errors come back from parse_tree without throwing, record errors arrive as ReadError
  // from the codecs, and both get the line and column of their offset. Only ReadError is caught
  // here.
  Node tree;
  ReadError err;
  if (!detail::parse_tree(text, tree, err)) return fail_at(err, text);
  try {
    T out{};
    Codec<T>::read(tree, out);
    return out;
  } catch (const ReadError& e) {
    return fail_at(e, text);
  }
}

template <typename T>
util::Result<T> from_json_value(const AnyJson& value) {
  Node tree;
  ReadError err;
  // The value is first copied into a Node tree, which refuses byte arrays and nesting past
  // kMaxDepth before any record rule is checked.
  if (!detail::tree_from_any(value, tree, err)) return util::fail(err.message);
  try {
    T out{};
    Codec<T>::read(tree, out);
    return out;
  } catch (const ReadError& e) {
    return util::fail(e.message);
  }
}

// The same dump settings as the record writers, applied to an any-JSON value, whose keys come out
// in that value's own order.
std::string write_compact(const AnyJson& value) {
  return value.dump(-1, ' ', false, AnyJson::error_handler_t::replace);
}

std::string write_pretty(const AnyJson& value) {
  return value.dump(2, ' ', false, AnyJson::error_handler_t::replace);
}

// Two stages: parse_tree checks the syntax, then any_from_tree refuses a repeated key with
// "duplicate field" at that key's position.
util::Result<AnyJson> parse_any(std::string_view text) {
  Node tree;
  ReadError err;
  if (!detail::parse_tree(text, tree, err)) return fail_at(err, text);
  AnyJson out;
  if (!detail::any_from_tree(tree, out, err)) return fail_at(err, text);
  return out;
}

// The templates are defined only in this file, so each record type used elsewhere is instantiated
// below; KORVANE_READER alone gives just the two readers, as ConsentInput gets.
#define KORVANE_READER(T)                                            \
  template util::Result<T> from_json_text<T>(std::string_view text); \
  template util::Result<T> from_json_value<T>(const AnyJson& value);
#define KORVANE_RECORD(T)                                   \
  KORVANE_READER(T)                                         \
  template std::string to_json_compact<T>(const T& record); \
  template std::string to_json_pretty<T>(const T& record);  \
  template AnyJson to_json_value<T>(const T& record);       \
  template nlohmann::ordered_json to_json_ordered<T>(const T& record);

KORVANE_RECORD(OrgConfig)
KORVANE_RECORD(SoftwareEntry)
KORVANE_RECORD(OsLicense)
KORVANE_RECORD(ScanResult)
KORVANE_RECORD(EnrolmentState)
KORVANE_RECORD(TelemetryStatus)
KORVANE_RECORD(AgentState)
KORVANE_RECORD(ConsentRecord)
KORVANE_READER(ConsentInput)
KORVANE_RECORD(SystemInfo)
KORVANE_RECORD(EnrolmentRequest)
KORVANE_RECORD(EnrolmentResponse)
KORVANE_RECORD(HeartbeatRequest)
KORVANE_RECORD(RemoteConfig)
KORVANE_RECORD(HeartbeatResponse)
KORVANE_RECORD(VerdictSoftware)
KORVANE_RECORD(Verdict)
KORVANE_RECORD(Tally)
KORVANE_RECORD(ReportRequest)
KORVANE_RECORD(Classification)
KORVANE_RECORD(ReportResponse)

#undef KORVANE_RECORD
#undef KORVANE_READER

}  // namespace korvane::config

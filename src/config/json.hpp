#pragma once
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "util/error.hpp"

namespace korvane::config {

// Writers and the one reader of every record in records.hpp (AgentState's `enrolment` is written
// in its stored form, without the credentials; ConsentInput is only read). Writing cannot fail:
// text that is not valid UTF-8 is written with U+FFFD in place of the bad bytes.
// Read errors carry messages such as "missing field `name`", "duplicate field `ok`",
// "unknown variant `Free`, expected one of ...", "invalid type: null, expected a string" and
// "invalid length 3, expected struct ConsentRecord with 4 elements".
template <typename T>
std::string to_json_compact(const T& record);
template <typename T>
std::string to_json_pretty(const T& record);
// The record as an any-JSON value, equal to what its compact text reads back as: objects hold their
// keys in byte order, bad UTF-8 is replaced as the writers replace it.
template <typename T>
AnyJson to_json_value(const T& record);
// The same value with the record's keys in declaration order, as its compact text holds them.
template <typename T>
nlohmann::ordered_json to_json_ordered(const T& record);
// Reads a record from JSON text; errors carry the reader's message with line and column.
template <typename T>
util::Result<T> from_json_text(std::string_view text);
// Reads a record from an already parsed value (command arguments), by the same rules; its
// messages have no position.
template <typename T>
util::Result<T> from_json_value(const AnyJson& value);

// Write an any-JSON value in the compact and in the pretty form.
std::string write_compact(const AnyJson& value);
std::string write_pretty(const AnyJson& value);
// Parses any JSON text strictly (a repeated key rejects, at most 127 levels, only whitespace after).
util::Result<AnyJson> parse_any(std::string_view text);

}  // namespace korvane::config

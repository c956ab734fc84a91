/*
 * Builds GraphQL request bodies and interprets parsed answers, without any input or output of its
 * own. Both take_graphql_data overloads rely on judge_answer, which looks at the errors first,
 * then at the data, then at a null "me"; they differ only in copying or moving the data out. The
 * session readers give a whole session or none, never a partial one. The repr functions render
 * errors in Python's notation for the failure message.
 */
#include "services/client/graphql_answer.hpp"

#include "platform/text.hpp"
#include "services/client/json_text.hpp"

namespace kavro::services::client {
namespace {

std::string compact(const Json& value) { return compact_json(value); }

// A "errors" member that reports something. An empty list or null reports nothing:
// servers that always send the member must not turn every answer into a failure.
bool reports_errors(const Json& answer) {
  if (!answer.is_object()) return false;
  auto it = answer.find("errors");
  if (it == answer.end() || it->is_null()) return false;
  return !(it->is_array() && it->empty());
}

}  // namespace

// Only the outermost value counts: {} is empty, but {"id": null} and [0] are not and will be sent.
bool variables_are_empty(const Json& variables) {
  switch (variables.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::boolean: return !variables.get<bool>();
    case Json::value_t::number_integer: return variables.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned: return variables.get<std::uint64_t>() == 0;
    case Json::value_t::number_float: return variables.get<double>() == 0.0;
    case Json::value_t::string: return variables.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return variables.empty();
    // Binary and discarded values end up here and count as present.
    default: return false;
  }
}

Json graphql_body(std::string_view document, const std::optional<Json>& variables) {
  Json body = Json::object();
  body["query"] = std::string(document);
  if (variables && !variables_are_empty(*variables)) body["variables"] = *variables;
  return body;
}

// "query Q { jobs { id } }" becomes a query whose selection starts with kavroSession and goes on
// with jobs. The first brace must be the one that opens the selection: an object default such as
// "= {}" in the variable list would take the splice instead. The alias keeps the session apart
// from a "me" the document asks for itself.
std::string splice_session(std::string_view document) {
  auto brace = document.find('{');
  if (brace == std::string_view::npos) return std::string(document);
  return fmt::format("{}{}{}", document.substr(0, brace), kSessionSplice, document.substr(brace + 1));
}

namespace {

// The answer's "data" object, nullptr when there is none to take, or the failure the
// answer reports.
std::expected<const Json*, ApiFailure> judge_answer(bool token_sent, const Json& answer) {
  // A missing object is not a failure: nullptr becomes an empty object in both callers. A non-null
  // result points into the answer and is valid only as long as the answer is.
  if (!answer.is_object()) return nullptr;
  // Comes before the data is looked at, so an answer with both errors and partial data is a
  // failure. The compact answer goes along in it.
  if (reports_errors(answer)) {
    return std::unexpected(
        ApiFailure{fmt::format("Exception: GraphQL error: {}", python_repr(answer["errors"])), compact(answer), 0});
  }
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return nullptr;
  // A null "me" is normal for a signed-out user, so it counts as a refusal only when a token went
  // along. A document that never asked for "me" has no such member and passes.
  if (token_sent) {
    auto me = data->find("me");
    if (me != data->end() && me->is_null()) return std::unexpected(ApiFailure{std::string(kReauthHint), compact(answer), 401});
  }
  return &*data;
}

}  // namespace

std::expected<Json, ApiFailure> take_graphql_data(bool token_sent, const Json& answer) {
  auto data = judge_answer(token_sent, answer);
  if (!data) return std::unexpected(std::move(data.error()));
  return *data != nullptr ? **data : Json::object();
}

std::expected<Json, ApiFailure> take_graphql_data(bool token_sent, Json&& answer) {
  auto data = judge_answer(token_sent, answer);
  if (!data) return std::unexpected(std::move(data.error()));
  if (*data == nullptr) return Json::object();
  // A large answer's data is moved out rather than copied.
  return std::move(*answer.find("data"));
}

std::optional<SessionInfo> read_session_info(const Json& value) {
  const Json* username = nullptr;
  const Json* flags = nullptr;
  if (value.is_object()) {
    auto u = value.find("username");
    auto f = value.find("feature_flags");
    if (u == value.end() || f == value.end()) return std::nullopt;
    username = &*u;
    flags = &*f;
  } else if (value.is_array() && value.size() == 2) {
    username = &value[0];
    flags = &value[1];
  } else {
    return std::nullopt;
  }
  if (!username->is_string() || !flags->is_array()) return std::nullopt;
  SessionInfo session;
  session.username = username->get<std::string>();
  for (const auto& flag : *flags) {
    // One flag that is not a string rejects the whole session, so a caller never works with part
    // of the flags.
    if (!flag.is_string()) return std::nullopt;
    session.feature_flags.insert(flag.get<std::string>());
  }
  return session;
}

std::expected<SessionInfo, std::string> parse_session(const Json& data) {
  // Stands in for a missing "me", so that a missing and a null one take the same path through
  // read_session_info and give the same text.
  static const Json kNull;
  const Json* me = &kNull;
  if (data.is_object()) {
    if (auto it = data.find("me"); it != data.end()) me = &*it;
  }
  auto session = read_session_info(*me);
  if (!session) return std::unexpected("Could not read account feature flags");
  // Trimming serves the test only: a name of blanks is refused, while " ann " is returned with its
  // blanks.
  if (platform::text::trim(session->username).empty()) return std::unexpected("The session has no username");
  return *session;
}

std::string feature_flags_unsupported(const Json& errors) {
  if (errors.is_array()) {
    for (const auto& error : errors) {
      // Malformed entries are passed over rather than ending the search, so a later entry can
      // still match.
      if (!error.is_object()) continue;
      auto message = error.find("message");
      if (message == error.end() || !message->is_string()) continue;
      const auto& text = message->get_ref<const std::string&>();
      // Both parts are needed: "Unknown field feature_flags" matches, while "feature_flags timed
      // out" leads to the general text below.
      if (text.find("feature_flags") != std::string::npos &&
          (text.find("Cannot query field") != std::string::npos || text.find("Unknown field") != std::string::npos)) {
        return "This server does not support account feature flags; upgrade the server and retry";
      }
    }
  }
  return "Account feature verification failed";
}

std::string repr_quote(std::string_view text) {
  const bool has_apostrophe = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are chosen only when they save escaping: it's becomes "it's", but a text with
  // both kinds of quote stays in apostrophes and has its own apostrophes escaped.
  const char quote = has_apostrophe && !has_double ? '"' : '\'';
  std::string out(1, quote);
  // Goes by code points, not bytes: É is encoded as C3 89, and its second byte alone would pass
  // for a control character in the test below.
  for (char32_t cp : platform::text::utf8_code_points(text)) {
    switch (cp) {
      // Each continue goes on with the next code point of the loop, which keeps an escaped
      // character from being appended a second time below.
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (cp == static_cast<char32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else {
      platform::text::append_utf8(out, cp);
    }
  }
  out += quote;
  return out;
}

// Calls itself for nested values, so {"message": "x", "path": [null, true]} gives {'message': 'x',
// 'path': [None, True]}. Members keep the order in which they were received, because Json is the
// ordered variant.
std::string python_repr(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::string: return repr_quote(value.get_ref<const std::string&>());
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        out += python_repr(item);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += repr_quote(key);
        out += ": ";
        out += python_repr(item);
      }
      return out + "}";
    }
    // Numbers are left to the compact JSON writer.
    default: return compact(value);
  }
}

}  // namespace kavro::services::client

#pragma once
// The rules a followed redirect obeys. Each hop is a transfer of its own (curl's own
// following would keep a custom method on 301/302/303 and judge on its own which
// headers another host may see), so the rules live here, where they can be read and
// tested:
//
// - A write (any method but GET and HEAD) follows only 307 and 308, which keep the
//   method and the body. 301, 302 and 303 would turn it into a GET at the new place
//   and report a write that never happened as done: for a write they are an error
//   naming the status and the Location. For a GET or HEAD every redirect is followed
//   with the same method.
// - Credentials (Authorization, Cookie, any header marked sensitive) go only to the
//   origin (scheme, host, port) of the first request; once a chain has left it they
//   are not sent again, not even when a later hop comes back.
// - A chain that asks for a URL it has already requested (same method, same body) is
//   a loop; one longer than the client's limit ends too. Both are errors naming the
//   status and the target, as are a redirect without a usable Location and a 307/308
//   whose streamed body cannot be sent a second time.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kavro::platform::http::redirect {

// 301, 302, 303, 307 and 308: the statuses that name another URL to request.
bool is_redirect(int status);

// "302 Found", "307 Temporary Redirect"; other statuses as their number.
std::string status_text(int status);

// Any method but GET and HEAD.
bool is_write(std::string_view method);
// 307 and 308: the statuses that keep the method and the body.
bool keeps_method(int status);

// How the request after a redirect is sent.
struct NextMethod {
  std::string method;
  bool keeps_body = true;
};
NextMethod next_method(int status, std::string_view method);

// A URL as transfers see it: curl's normal form, and its origin.
struct Target {
  std::string url;
  std::string scheme;  // lower case
  std::string host;    // lower case
  long port = 0;       // the scheme's default when none is given
};

bool same_origin(const Target& a, const Target& b);

// `url` parsed as an absolute URL; the parser's reason otherwise.
std::expected<Target, std::string> parse_target(std::string_view url);

// `location` resolved against `base` (a relative reference, or an absolute URL).
std::expected<Target, std::string> resolve(const Target& base, std::string_view location);

// A header value from the network shown in an error text: controls and bytes above
// 0x7e as \xNN, so that nothing of it can reach a terminal as a command.
std::string printable(std::string_view text);

}  // namespace kavro::platform::http::redirect

/*
 * Works out where a redirect leads and how the next request is sent. URLs go through curl's URL
 * parser and come out as a Target, whose normalised scheme, host and port make the origin
 * comparison a plain equality test. The status helpers are pure functions that send nothing, and
 * parsing failures come back as text rather than exceptions.
 */
#include "platform/http/redirect.hpp"

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "platform/dynlib.hpp"
#include "platform/text/ascii.hpp"

namespace kavro::platform::http::redirect {
namespace {

// The flags curl itself uses when it follows a Location: a space in it is sent
// percent-encoded rather than refused.
constexpr unsigned int kSetFlags = CURLU_URLENCODE | CURLU_ALLOW_SPACE;

// Owns one curl URL handle and frees it on destruction, hence no copying. The handle may be null
// after construction, so callers test it before set or get.
class UrlHandle {
 public:
  explicit UrlHandle(const dynlib::Curl& api) : api_(api), handle_(api.url()) {}
  ~UrlHandle() {
    if (handle_) api_.url_cleanup(handle_);
  }
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }

  std::expected<void, std::string> set(std::string_view url) {
    // curl needs a NUL-terminated string, which a string_view does not promise.
    const std::string text(url);
    if (CURLUcode rc = api_.url_set(handle_, CURLUPART_URL, text.c_str(), kSetFlags); rc != CURLUE_OK) {
      return std::unexpected(reason(rc));
    }
    return {};
  }

  std::expected<std::string, std::string> get(CURLUPart part, unsigned int flags = 0) const {
    char* out = nullptr;
    if (CURLUcode rc = api_.url_get(handle_, part, &out, flags); rc != CURLUE_OK) return std::unexpected(reason(rc));
    std::string value(out != nullptr ? out : "");
    // curl allocated this string, so curl's own free must release it, after the copy is made.
    api_.free(out);
    return value;
  }

 private:
  // curl's own words ("Bad path", "Port number was not a decimal number between 0 and 65535").
  std::string reason(CURLUcode rc) const {
    const char* text = api_.url_strerror(rc);
    return text != nullptr ? std::string(text) : fmt::format("curl URL error {}", static_cast<int>(rc));
  }

  const dynlib::Curl& api_;
  CURLU* handle_;
};

std::expected<Target, std::string> target_of(const UrlHandle& url) {
  auto text = url.get(CURLUPART_URL);
  if (!text) return std::unexpected(text.error());
  auto scheme = url.get(CURLUPART_SCHEME);
  if (!scheme) return std::unexpected(scheme.error());
  auto host = url.get(CURLUPART_HOST);
  if (!host) return std::unexpected(host.error());
  // With this flag an https URL without a port yields 443, so it shares an origin with the same
  // host written with :443.
  auto port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return std::unexpected(port.error());
  return Target{std::move(*text), platform::text::to_ascii_lower(*scheme), platform::text::to_ascii_lower(*host),
                std::strtol(port->c_str(), nullptr, 10)};
}

}  // namespace

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string status_text(int status) {
  switch (status) {
    case 301: return "301 Moved Permanently";
    case 302: return "302 Found";
    case 303: return "303 See Other";
    case 307: return "307 Temporary Redirect";
    case 308: return "308 Permanent Redirect";
    default: return std::to_string(status);
  }
}

bool is_write(std::string_view method) { return method != "GET" && method != "HEAD"; }

bool keeps_method(int status) { return status == 307 || status == 308; }

NextMethod next_method(int status, std::string_view method) {
  // HEAD stays HEAD on a 303, since a GET would bring back a body. A POST becomes a bodiless GET
  // on 301, 302 or 303, while a PUT answered with 302 reaches the last line and keeps both method
  // and body.
  if (status == 303 && method != "HEAD") return {"GET", false};
  if ((status == 301 || status == 302) && method == "POST") return {"GET", false};
  return {std::string(method), true};
}

bool same_origin(const Target& a, const Target& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::expected<Target, std::string> parse_target(std::string_view url) {
  auto api = dynlib::curl();
  if (!api) return std::unexpected(api.error());
  UrlHandle handle(**api);
  if (!handle) return std::unexpected("out of memory");
  if (auto set = handle.set(url); !set) return std::unexpected(set.error());
  return target_of(handle);
}

std::expected<Target, std::string> resolve(const Target& base, std::string_view location) {
  auto api = dynlib::curl();
  if (!api) return std::unexpected(api.error());
  UrlHandle handle(**api);
  if (!handle) return std::unexpected("out of memory");
  if (auto set = handle.set(base.url); !set) return std::unexpected(set.error());
  if (auto set = handle.set(location); !set) return std::unexpected(set.error());
  return target_of(handle);
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative; the cast makes 0xe9 come out as
    // \xe9.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7e) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace kavro::platform::http::redirect

#include "platform/http.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/dynlib.hpp"
#include "platform/http/redirect.hpp"
#include "platform/http/transfer.hpp"
#include "platform/memory.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"

namespace kavro::platform::http {

namespace detail {

// Idle easy handles keep their connections open for the next request.
class ClientState : public std::enable_shared_from_this<ClientState> {
 public:
  explicit ClientState(ClientOptions options) : options_(std::move(options)) {}
  ~ClientState() {
    if (idle_.empty()) return;
    auto api = dynlib::curl();
    if (!api) return;
    for (CURL* h : idle_) (*api)->easy_cleanup(h);
  }

  const ClientOptions& options() const { return options_; }

  CURL* take(const dynlib::Curl& api) {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return api.easy_init();
  }

  // Reset first: the handle must keep no pointer into the finished transfer.
  void give_back(const dynlib::Curl& api, CURL* handle) {
    api.easy_reset(handle);
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(handle);
        return;
      }
    }
    api.easy_cleanup(handle);
  }

 private:
  // As many as the transfers a command keeps going at once: a handle given back past the
  // limit closes its connection, and the next request opens a new one. A tree walk keeps
  // eight answers ahead at each of its open levels (16 and more at once): `--dump` of
  // 10,101 paths from the double opened 819 connections with 8 here, 658 with 32, and
  // took 1.27 s of processor time instead of 1.52 (medians of 4 in turns, load 14).
  static constexpr std::size_t kMaxIdle = 32;
  ClientOptions options_;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};


// Everything the callbacks need for one transfer.
struct Transfer {
  const Request* request = nullptr;
  const SslContextHook* hook = nullptr;
  bool follow = false;
  bool redirecting = false;    // a redirect answer whose body is not wanted
  bool tls_started = false;    // a TLS handshake began on a new connection
  std::optional<std::size_t> cap;
  std::stop_token stop;
  // Read time-out: the longest quiet spell allowed, and when data last moved.
  std::optional<std::chrono::milliseconds> idle_limit;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t last_uploaded = 0;
  bool idle_expired = false;

  Response response;
  std::size_t received = 0;
  bool too_large = false;
  bool sink_stopped = false;
  bool cancelled = false;
  std::string source_error;
  std::string hook_error;
  // Faults in the reserved room of a large body ahead of it; ends before the body can go.
  std::optional<memory::PageWarmer> warmer;
  // The body's UTF-8 check met an ill-formed sequence (Request::check_utf8).
  bool utf8_failed = false;
};

// One set-up easy handle and what curl points at while it runs: an address that
// stays put, so neither it nor its parts ever move.
struct PreparedTransfer {
  PreparedTransfer(const dynlib::Curl& api, const Client& client, CURL* handle)
      : api(api), client(client), handle(handle) {}
  PreparedTransfer(const PreparedTransfer&) = delete;
  PreparedTransfer& operator=(const PreparedTransfer&) = delete;
  ~PreparedTransfer();
  bool append(const std::string& line);  // one request header line

  const dynlib::Curl& api;
  const Client& client;
  CURL* handle;
  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string proxy;
  std::string no_proxy;
  curl_slist* headers = nullptr;
};

}  // namespace detail

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}


// A body kept whole from this declared length on has its pages faulted in beside the
// transfer, at most this far ahead of the bytes received.
constexpr std::uint64_t kWarmedBody = std::uint64_t{16} << 20;
constexpr std::size_t kWarmAhead = std::size_t{16} << 20;
// curl's receive buffer (its default is 16 KiB, a read and a poll per 16 KiB of body):
// `kavro -r` of 200 MiB from the double made 12,953 reads and 13,085 polls with it, a
// 32nd of that with this. A small answer fills only the first page of it, and an idle
// handle keeps its buffer for the next request.
constexpr long kReceiveBuffer = 512L << 10;

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<detail::Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  std::string_view content = trim(line);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 1xx answers or a redirect) starts a new header block.
    t->response.headers = Headers();
    t->response.reason.clear();
    auto sp = content.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = content.substr(sp + 1);
      int status = 0;
      auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + std::min<size_t>(3, rest.size()), status);
      if (ec == std::errc()) t->response.status = status;
      if (rest.size() > 4) t->response.reason = std::string(trim(rest.substr(4)));
    }
    return n;
  }
  if (content.empty()) {
    if (t->follow && redirect::is_redirect(t->response.status)) {
      t->redirecting = true;
      return n;
    }
    // End of a header block: a declared length over the cap fails before any body arrives.
    if (t->response.status >= 200) {
      if (auto length = t->response.headers.get("Content-Length")) {
        std::uint64_t declared = 0;
        auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
        if (ec == std::errc() && t->cap && declared > *t->cap) {
          t->too_large = true;
          return 0;
        }
        // A body kept whole is given its declared room at once: growing it by doubling
        // would hold two copies of a large body while it moves.
        if (ec == std::errc() && t->cap && !t->request->on_body && t->response.body.empty()) {
          t->response.body.reserve(static_cast<std::size_t>(declared));
          if (declared >= kWarmedBody) {
            t->warmer.emplace(t->response.body.data(), t->response.body.capacity(), kWarmAhead);
          }
        }
      }
    }
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {
    // An obsolete folded continuation line.
    auto entries = t->response.headers.entries();
    Header last = entries.back();
    last.value += ' ';
    last.value += content;
    Headers rebuilt;
    for (size_t i = 0; i + 1 < entries.size(); ++i) rebuilt.add(entries[i].name, entries[i].value);
    rebuilt.add(last.name, last.value);
    t->response.headers = std::move(rebuilt);
    return n;
  }
  auto colon = content.find(':');
  if (colon == std::string_view::npos) return n;  // not a header: ignored
  t->response.headers.add(std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))));
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<detail::Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = std::chrono::steady_clock::now();
  // Nothing of a redirect's body is read: the transfer ends here.
  if (t->redirecting) return 0;
  if (t->cap && t->received + n > *t->cap) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (t->request->on_body) {
    if (!t->request->on_body(t->response.status, std::string_view(data, n))) {
      t->sink_stopped = true;
      return 0;
    }
    return n;
  }
  if (t->warmer && t->response.body.size() + n > t->response.body.capacity()) {
    t->warmer.reset();  // more than was declared: the block is about to move
  }
  t->response.body.append(data, n);
  if (t->warmer) t->warmer->filled(t->response.body.size());
  if (t->request->check_utf8 && !t->utf8_failed) {
    // Checked from where the last piece's whole sequences ended, while the bytes are still
    // in the cache. An ill-formed sequence ends the checking: the reader finds it again.
    const std::string_view body = t->response.body;
    std::size_t& valid = t->response.utf8_valid;
    valid += platform::text::well_formed_prefix(body.substr(valid));
    t->utf8_failed = body.size() - valid >= 4;
  }
  return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<detail::Transfer*>(user);
  const auto& body = std::get<StreamedBody>(t->request->body);
  auto got = body.read(std::span<char>(buffer, size * count));
  if (!got) {
    t->source_error = got.error();
    return CURL_READFUNC_ABORT;
  }
  return std::min(*got, size * count);
}

// curl asks for the start of the body again when it sends the request a second time.
int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<detail::Transfer*>(user);
  const auto& body = std::get<StreamedBody>(t->request->body);
  if (origin != SEEK_SET || offset != 0 || !body.rewind) return CURL_SEEKFUNC_CANTSEEK;
  return body.rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

// curl calls this at least once a second while a transfer is alive.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<detail::Transfer*>(user);
  if (t->stop.stop_requested()) {
    t->cancelled = true;
    return 1;
  }
  if (t->idle_limit) {
    auto now = std::chrono::steady_clock::now();
    if (uploaded != t->last_uploaded) {
      t->last_uploaded = uploaded;
      t->last_activity = now;
    } else if (now - t->last_activity > *t->idle_limit) {
      t->idle_expired = true;
      return 1;
    }
  }
  return 0;
}

// Called for each new TLS connection, just before its handshake.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  auto* t = static_cast<detail::Transfer*>(user);
  if (t->hook) {
    auto done = (*t->hook)(ssl_ctx);
    if (!done) {
      t->hook_error = done.error();
      return CURLE_SSL_CERTPROBLEM;
    }
  }
  t->tls_started = true;
  return CURLE_OK;
}

ErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return ErrorKind::invalid_request;
    case CURLE_COULDNT_RESOLVE_HOST:
      return ErrorKind::dns;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return ErrorKind::proxy;
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return ErrorKind::tls;
    case CURLE_SEND_ERROR:
      return ErrorKind::send;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return ErrorKind::receive;
    default:
      return ErrorKind::other;
  }
}

Error invalid(std::string message) { return Error{ErrorKind::invalid_request, std::move(message)}; }

std::string header_line(const Header& h) {
  // "Name;" is curl's way of sending a header with an empty value.
  return h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
}

bool is_method_token(std::string_view method) {
  return !method.empty() && valid_header_name(method);
}

}  // namespace

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::library: return "library";
    case ErrorKind::invalid_request: return "invalid request";
    case ErrorKind::dns: return "dns";
    case ErrorKind::proxy: return "proxy";
    case ErrorKind::connect: return "connect";
    case ErrorKind::tls: return "tls";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::send: return "send";
    case ErrorKind::receive: return "receive";
    case ErrorKind::too_large: return "too large";
    case ErrorKind::body_source: return "body source";
    case ErrorKind::aborted: return "aborted";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::redirect: return "redirect";
    case ErrorKind::other: return "other";
  }
  return "other";
}

std::string to_string(const Error& error) { return error.message; }

std::optional<std::string> proxy_for(const Proxies& proxies, std::string_view url) {
  auto sep = url.find("://");
  std::string scheme = sep == std::string_view::npos ? std::string() : platform::text::to_ascii_lower(url.substr(0, sep));
  if (scheme == "http" && proxies.http) return proxies.http;
  if (scheme == "https" && proxies.https) return proxies.https;
  return proxies.all;
}

Client::Client(ClientOptions options) : state_(std::make_shared<detail::ClientState>(std::move(options))) {}

const ClientOptions& Client::options() const { return state_->options(); }

namespace {

bool withheld(const Header& header, const detail::Hop& hop) {
  return hop.strip_credentials &&
         (header.sensitive || iequals(header.name, "Authorization") || iequals(header.name, "Cookie"));
}

}  // namespace

namespace detail {

PreparedTransfer::~PreparedTransfer() {
  if (headers) api.slist_free_all(headers);
  // Reset first: the handle must keep no pointer into the finished transfer.
  if (handle) client.state().give_back(api, handle);
}

bool PreparedTransfer::append(const std::string& line) {
  curl_slist* next = api.slist_append(headers, line.c_str());
  if (!next) return false;
  headers = next;
  return true;
}

void PreparedDeleter::operator()(PreparedTransfer* prepared) const { delete prepared; }

CURL* easy_handle(const PreparedTransfer& prepared) { return prepared.handle; }

std::weak_ptr<ClientState> client_identity(const Client& client) { return client.state().weak_from_this(); }

void mark_cancelled(PreparedTransfer& prepared) { prepared.transfer.cancelled = true; }

std::optional<std::chrono::steady_clock::time_point> idle_deadline(const PreparedTransfer& prepared) {
  const Transfer& t = prepared.transfer;
  if (!t.idle_limit) return std::nullopt;
  return t.last_activity + *t.idle_limit;
}

void mark_idle_expired(PreparedTransfer& prepared) { prepared.transfer.idle_expired = true; }

std::expected<Prepared, Error> prepare(const dynlib::Curl& api, const Client& client, const Request& request,
                                       std::stop_token stop, const Hop& hop) {
  const ClientOptions& options = client.options();

  if (!is_method_token(request.method)) return std::unexpected(invalid("invalid HTTP method"));
  // Names only: a value may be a credential.
  auto check = [](const Header& h) -> std::optional<Error> {
    if (!valid_header_name(h.name)) return invalid("invalid header name");
    if (!valid_header_value(h.value)) return invalid("invalid value for header `" + h.name + "`");
    return std::nullopt;
  };
  for (const auto& h : options.default_headers) {
    if (auto bad = check(h)) return std::unexpected(*bad);
  }
  for (const auto& h : request.headers) {
    if (auto bad = check(h)) return std::unexpected(*bad);
  }
  if (!valid_header_value(request.content_type)) return std::unexpected(invalid("invalid content type"));
  if (!valid_header_value(options.user_agent)) return std::unexpected(invalid("invalid user agent"));
  if (request.url.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string::npos)
    return std::unexpected(invalid("invalid URL"));

  CURL* h = client.state().take(api);
  if (!h) return std::unexpected(Error{ErrorKind::other, "could not create a transfer"});

  detail::Prepared prepared(new detail::PreparedTransfer(api, client, h));
  detail::Transfer& t = prepared->transfer;
  char* error_buffer = prepared->error_buffer;
  t.request = &request;
  t.hook = options.ssl_context_hook ? options.ssl_context_hook.get() : nullptr;
  t.cap = request.max_body_bytes ? request.max_body_bytes : options.max_body_bytes;
  t.stop = stop;
  t.follow = hop.follow;

  auto set = api.easy_setopt;
  set(h, CURLOPT_ERRORBUFFER, error_buffer);
  set(h, CURLOPT_URL, request.url.c_str());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_TCP_KEEPALIVE, 1L);
  set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (auto total = hop.timeout ? hop.timeout : request.timeout ? request.timeout : options.timeout)
    set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, total->count())));
  // Not curl's low-speed limit: it averages over several seconds, so a few
  // early bytes would hide a stall for that long.
  t.idle_limit = request.read_timeout ? request.read_timeout : options.read_timeout;
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  set(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  if (!options.user_agent.empty()) set(h, CURLOPT_USERAGENT, options.user_agent.c_str());

  // An empty proxy string switches curl's own environment lookup off.
  prepared->proxy = proxy_for(options.proxies, request.url).value_or("");
  prepared->no_proxy = options.proxies.no_proxy.value_or("");
  set(h, CURLOPT_PROXY, prepared->proxy.c_str());
  set(h, CURLOPT_NOPROXY, prepared->no_proxy.c_str());
  set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  if (options.ca_file) set(h, CURLOPT_CAINFO, options.ca_file->c_str());
  if (options.ca_path) set(h, CURLOPT_CAPATH, options.ca_path->c_str());
  set(h, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
  set(h, CURLOPT_SSL_CTX_DATA, &t);
  if (t.hook) {
    // The hook changes each context's store: a store shared across contexts would see it twice.
    set(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }

  detail::PreparedTransfer& header_list = *prepared;
  bool listed = true;
  for (const auto& d : options.default_headers) {
    if (!request.headers.contains(d.name) && !withheld(d, hop)) listed = listed && header_list.append(header_line(d));
  }
  for (const auto& r : request.headers) {
    if (!withheld(r, hop)) listed = listed && header_list.append(header_line(r));
  }
  const bool has_type = request.headers.contains("Content-Type") || options.default_headers.contains("Content-Type");
  if (!request.content_type.empty() && !has_type) {
    listed = listed && header_list.append("Content-Type: " + request.content_type);
  } else if (!has_type) {
    // curl would otherwise label every body as a form.
    listed = listed && header_list.append("Content-Type:");
  }
  listed = listed && header_list.append("Expect:");

  const std::string& method = request.method;
  const bool needs_body = method == "POST" || method == "PUT" || method == "PATCH";
  const bool has_body = !std::holds_alternative<std::monostate>(request.body) || needs_body;
  if (method == "HEAD") {
    set(h, CURLOPT_NOBODY, 1L);
  } else if (!has_body) {
    set(h, CURLOPT_HTTPGET, 1L);
    if (method != "GET") set(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    set(h, CURLOPT_POST, 1L);
    if (const auto* stream = std::get_if<StreamedBody>(&request.body)) {
      set(h, CURLOPT_READFUNCTION, &on_read);
      set(h, CURLOPT_READDATA, &t);
      if (stream->rewind) {
        set(h, CURLOPT_SEEKFUNCTION, &on_seek);
        set(h, CURLOPT_SEEKDATA, &t);
      }
      if (stream->length) {
        set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*stream->length));
      } else {
        set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
        listed = listed && header_list.append("Transfer-Encoding: chunked");
      }
    } else {
      static const char kEmpty[] = "";
      const auto* bytes = std::get_if<std::string>(&request.body);
      set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes ? bytes->size() : 0));
      set(h, CURLOPT_POSTFIELDS, bytes ? bytes->data() : kEmpty);
    }
    if (method != "POST") set(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (!listed) return std::unexpected(Error{ErrorKind::other, "out of memory building the request headers"});
  set(h, CURLOPT_HTTPHEADER, header_list.headers);

  set(h, CURLOPT_HEADERFUNCTION, &on_header);
  set(h, CURLOPT_HEADERDATA, &t);
  set(h, CURLOPT_WRITEFUNCTION, &on_write);
  set(h, CURLOPT_WRITEDATA, &t);
  if (stop.stop_possible() || t.idle_limit) {
    set(h, CURLOPT_NOPROGRESS, 0L);
    set(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(h, CURLOPT_XFERINFODATA, &t);
  }

  return prepared;
}

std::expected<Response, Error> finish(Prepared prepared, CURLcode rc) {
  const dynlib::Curl& api = prepared->api;
  CURL* h = prepared->handle;
  Transfer& t = prepared->transfer;
  const char* error_buffer = prepared->error_buffer;
  t.warmer.reset();

  std::expected<Response, Error> result;
  if (rc == CURLE_OK || (t.redirecting && rc == CURLE_WRITE_ERROR)) {
    long code = 0;
    api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (t.response.status == 0) t.response.status = static_cast<int>(code);
    char* effective = nullptr;
    api.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) t.response.effective_url = effective;
    result = std::move(t.response);
  } else {
    Error e;
    e.curl_code = static_cast<int>(rc);
    e.kind = kind_of(rc);
    e.message = error_buffer[0] ? std::string(error_buffer) : std::string(api.easy_strerror(rc));
    if (t.too_large) {
      e.kind = ErrorKind::too_large;
      e.message = "response body is larger than " + std::to_string(*t.cap) + " bytes";
    } else if (t.sink_stopped) {
      e.kind = ErrorKind::aborted;
      e.message = "transfer stopped by the receiver";
    } else if (t.cancelled) {
      e.kind = ErrorKind::cancelled;
      e.message = "transfer cancelled";
    } else if (t.idle_expired) {
      e.kind = ErrorKind::timeout;
      e.message = "no data received for " + std::to_string(t.idle_limit->count()) + " ms";
    } else if (!t.source_error.empty()) {
      e.kind = ErrorKind::body_source;
      e.message = "could not read the request body: " + t.source_error;
    } else if (!t.hook_error.empty()) {
      e.kind = ErrorKind::tls;
      e.message = t.hook_error;
      e.tls_error = t.hook_error;
    }
    if (e.kind == ErrorKind::tls && t.hook_error.empty()) {
      e.tls_error = e.message;
      // curl leaves a non-zero result behind (X509_V_ERR_UNSPECIFIED) for every
      // handshake that ended before the certificate was checked: the result says
      // something only when the certificate was refused.
      if (rc == CURLE_PEER_FAILED_VERIFICATION) {
        long verify = 0;
        api.easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify);
        e.tls_verify_result = verify;
        auto crypto = dynlib::crypto();
        if (verify != 0 && crypto) e.tls_error = (*crypto)->verify_error_string(verify);
      }
    }
    const bool transport = e.kind == ErrorKind::tls || e.kind == ErrorKind::timeout || e.kind == ErrorKind::send ||
                           e.kind == ErrorKind::receive || e.kind == ErrorKind::other;
    if (transport && t.hook_error.empty()) {
      curl_off_t handshake_done = 0;
      api.easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &handshake_done);
      // A handshake began on a new connection (the context callback ran) and never
      // finished; curl's own words say so too when its time ran out.
      if ((t.tls_started && handshake_done == 0) || e.message.starts_with("SSL connection timeout")) {
        e.in_tls_handshake = true;
        if (e.tls_error.empty()) e.tls_error = e.message;
      }
    }
    result = std::unexpected(std::move(e));
  }
  return result;
}


}  // namespace detail

namespace {

std::expected<Response, Error> perform_once(const dynlib::Curl& api, const Client& client, const Request& request,
                                            std::stop_token stop, const detail::Hop& hop) {
  auto prepared = detail::prepare(api, client, request, std::move(stop), hop);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const CURLcode rc = api.easy_perform(detail::easy_handle(**prepared));
  return detail::finish(std::move(*prepared), rc);
}

Error redirect_error(std::string message) { return Error{ErrorKind::redirect, std::move(message)}; }

std::string chain_key(std::string_view method, std::string_view url, bool body) {
  std::string key(method);
  key += body ? " +body " : " ";
  key += url;
  return key;
}

// The request after a redirect to `url`, sent with `next`'s method.
Request redirected(const Request& from, std::string url, const redirect::NextMethod& next) {
  Request to = from;
  to.url = std::move(url);
  to.method = next.method;
  if (!next.keeps_body) {
    to.body = std::monostate{};
    to.content_type.clear();
    for (const char* name : {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"}) {
      to.headers.remove(name);
    }
  }
  return to;
}

}  // namespace

namespace detail {

RedirectChain::RedirectChain(const Client& client, const Request& request)
    : options_(client.options()),
      total_(request.timeout ? request.timeout : options_.timeout),
      started_(std::chrono::steady_clock::now()),
      current_(&request) {
  hop_.follow = true;
}

// The first URL is read only once an answer redirects: reading it through curl's URL
// parser costs more than the rest of a small GET on a kept-alive connection.
// bench/tree (10,101 GETs), callgrind of the dump: 2,053 M instructions before, 1,820 M after.
void RedirectChain::read_first() {
  first_read_ = true;
  auto first = redirect::parse_target(current_->url);
  // The transfer itself reports a URL it cannot use: one hop, taken as it comes.
  if (!first) return;
  first_ = *first;
  here_ = std::move(*first);
  requested_.push_back(
      chain_key(current_->method, here_->url, !std::holds_alternative<std::monostate>(current_->body)));
}

std::expected<Hop, Error> RedirectChain::next_hop() {
  using std::chrono::milliseconds;
  if (total_) {
    const auto spent = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started_);
    if (followed_ > 0 && spent >= *total_) {
      return std::unexpected(Error{ErrorKind::timeout, fmt::format("Operation timed out after {} milliseconds, "
                                                                   "{} redirects into the request",
                                                                   spent.count(), followed_)});
    }
    hop_.timeout = std::max(*total_ - spent, milliseconds(1));
  }
  return hop_;
}

std::optional<std::expected<Response, Error>> RedirectChain::after(std::expected<Response, Error> response) {
  if (!response || !redirect::is_redirect(response->status)) return response;
  if (!first_read_) read_first();
  if (!first_) return response;
  const std::string status = redirect::status_text(response->status);
  auto location = response->headers.get("Location");
  if (!location || location->empty()) return std::unexpected(redirect_error(status + " without a Location header"));
  auto next = redirect::resolve(*here_, *location);
  if (!next) {
    return std::unexpected(redirect_error(fmt::format("{} to `{}`, which is not a usable URL: {}", status,
                                                      redirect::printable(*location), next.error())));
  }
  const std::string target = redirect::printable(next->url);
  if (next->scheme != "http" && next->scheme != "https") {
    return std::unexpected(redirect_error(fmt::format("{} to {}: only http and https URLs are followed", status, target)));
  }
  if (followed_ >= options_.max_redirects) {
    return std::unexpected(redirect_error(
        fmt::format("too many redirects (more than {}): {} to {}", options_.max_redirects, status, target)));
  }
  if (redirect::is_write(current_->method) && !redirect::keeps_method(response->status)) {
    return std::unexpected(redirect_error(
        fmt::format("{} to {}: a {} is not repeated as a GET at the new place", status, target, current_->method)));
  }
  const redirect::NextMethod method = redirect::next_method(response->status, current_->method);
  const bool body = method.keeps_body && !std::holds_alternative<std::monostate>(current_->body);
  if (body && std::holds_alternative<StreamedBody>(current_->body)) {
    return std::unexpected(redirect_error(
        fmt::format("{} to {}: the request body was streamed and cannot be sent again", status, target)));
  }
  std::string key = chain_key(method.method, next->url, body);
  if (std::find(requested_.begin(), requested_.end(), key) != requested_.end()) {
    return std::unexpected(redirect_error(fmt::format("redirect loop: {} to {}, which was already requested", status, target)));
  }
  requested_.push_back(std::move(key));
  if (!redirect::same_origin(*first_, *next)) hop_.strip_credentials = true;
  Request following = redirected(*current_, next->url, method);
  owned_ = std::move(following);
  current_ = &*owned_;
  here_ = std::move(*next);
  ++followed_;
  return std::nullopt;
}

}  // namespace detail

namespace {

std::expected<Response, Error> perform_following(const dynlib::Curl& api, const Client& client,
                                                 const Request& request, std::stop_token stop) {
  detail::RedirectChain chain(client, request);
  for (;;) {
    auto hop = chain.next_hop();
    if (!hop) return std::unexpected(std::move(hop.error()));
    auto outcome = perform_once(api, client, chain.current(), stop, *hop);
    if (auto done = chain.after(std::move(outcome))) return std::move(*done);
  }
}

}  // namespace

std::expected<Response, Error> perform(const Client& client, const Request& request, std::stop_token stop) {
  auto loaded = dynlib::curl();
  if (!loaded) return std::unexpected(Error{ErrorKind::library, loaded.error()});
  if (client.options().follow_redirects) return perform_following(**loaded, client, request, stop);
  return perform_once(**loaded, client, request, stop, detail::Hop{});
}

}  // namespace kavro::platform::http

#pragma once
// The parts of one transfer that both ways of running it share: a blocking
// curl_easy_perform on the caller's thread, or an event loop's multi handle
// (platform/http/multi.hpp). Set-up and the reading of the outcome live in one
// place, so both give the same answers and the same error texts.
// Private to platform/http.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/dynlib.hpp"
#include "platform/http.hpp"
#include "platform/http/redirect.hpp"

namespace kavro::platform::http::detail {

// How one transfer of a request (one hop of a redirect chain) is made.
struct Hop {
  // Replaces the request's and the client's time-out: what is left of it.
  std::optional<std::chrono::milliseconds> timeout;
  // A redirect answer ends the transfer before its body: the next hop follows it.
  bool follow = false;
  // The chain has left the first request's origin: no credentials.
  bool strip_credentials = false;
};

// An easy handle set up for one request, with everything curl points at while
// it runs. It refers to the client and the request: both outlive it.
struct PreparedTransfer;
struct PreparedDeleter {
  void operator()(PreparedTransfer* prepared) const;  // gives the handle back
};
using Prepared = std::unique_ptr<PreparedTransfer, PreparedDeleter>;

std::expected<Prepared, Error> prepare(const dynlib::Curl& api, const Client& client, const Request& request,
                                       std::stop_token stop, const Hop& hop);
CURL* easy_handle(const PreparedTransfer& prepared);
// Tells clients apart, and says when the last copy of one is gone.
std::weak_ptr<ClientState> client_identity(const Client& client);
// The answer or the error of a transfer that ended with `rc`; the handle goes
// back to the client's idle ones.
std::expected<Response, Error> finish(Prepared prepared, CURLcode rc);

// A transfer taken off a multi handle before its end: finish() with
// CURLE_ABORTED_BY_CALLBACK then words it as the progress callback's stop would.
void mark_cancelled(PreparedTransfer& prepared);
// When the read time-out of a running transfer runs out; none without one.
std::optional<std::chrono::steady_clock::time_point> idle_deadline(const PreparedTransfer& prepared);
void mark_idle_expired(PreparedTransfer& prepared);

// Follows a request's redirects hop by hop. The runner of the transfers asks
// for each hop, sends current() with it, and hands the outcome to after().
class RedirectChain {
 public:
  RedirectChain(const Client& client, const Request& request);

  // The next hop's settings, or the chain's time-out.
  std::expected<Hop, Error> next_hop();
  const Request& current() const { return *current_; }
  // The final outcome, or nothing when current() now holds the next request.
  std::optional<std::expected<Response, Error>> after(std::expected<Response, Error> outcome);

 private:
  void read_first();

  const ClientOptions& options_;
  bool first_read_ = false;
  std::optional<redirect::Target> first_;
  std::optional<std::chrono::milliseconds> total_;
  std::chrono::steady_clock::time_point started_;
  std::optional<Request> owned_;
  const Request* current_;
  std::optional<redirect::Target> here_;
  std::vector<std::string> requested_;
  Hop hop_;
  long followed_ = 0;
};

}  // namespace kavro::platform::http::detail

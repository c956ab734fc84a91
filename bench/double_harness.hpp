#pragma once
// What the benchmarks that need the service double share: the double as the tests start
// it (support/live_services.hpp), JSON to and from its control routes, and this
// process's processor time.
#include <sys/resource.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "support/live_services.hpp"

namespace kavro::bench {

using Json = nlohmann::json;
using Double = test::ServiceDouble;

// Held so that a benchmark can stop it (stop_double) before it prints its figures.
inline std::unique_ptr<Double> start_double() { return std::make_unique<Double>(); }
inline void stop_double(std::unique_ptr<Double>& d) { d.reset(); }

// One request to the double's loopback port, its JSON answer.
inline Json request(int port, const std::string& method, const std::string& path, const Json& body) {
  const std::string answer = test::loopback_http(port, method, path, body.dump());
  const auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) throw std::runtime_error("the double sent no answer to " + method + " " + path);
  const std::string reply = answer.substr(head_end + 4);
  return reply.empty() ? Json() : Json::parse(reply);
}

inline Json post(int port, const std::string& path, const Json& body) { return request(port, "POST", path, body); }

inline double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace kavro::bench

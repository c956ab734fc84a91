#pragma once
// What the benchmarks that need the service double share: starting it from the checkout,
// posting to its control routes, and reading this process's processor time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kavro::bench {

using Json = nlohmann::json;

struct Double {
  pid_t pid = -1;
  int port = 0;
  std::string url;
  std::string token;
};

// The checkout's double: from the source path the compiler saw, else from the working directory.
inline Double start_double() {
  std::filesystem::path server = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/service/server.mjs";
  if (!std::filesystem::exists(server)) server = "tests/service/server.mjs";
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  Double d;
  d.pid = fork();
  if (d.pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execlp("node", "node", server.c_str(), "--port", "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  const Json info = Json::parse(line);
  d.port = info["port"];
  d.url = info["url"];
  d.token = info["token"];
  return d;
}

inline void stop_double(const Double& d) {
  kill(d.pid, SIGTERM);
  waitpid(d.pid, nullptr, 0);
}

// One request to the double's loopback port, its JSON answer.
inline Json request(int port, const std::string& method, const std::string& path, const Json& body) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::exit(1);
  const std::string text = body.dump();
  const std::string request = fmt::format(
      "{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      method, path, text.size(), text);
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  const std::string reply = answer.substr(answer.find("\r\n\r\n") + 4);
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

#pragma once
// Real peers for the client tests: the service double (node), a forward proxy
// (tinyproxy) and a test certificate authority made with the openssl command. Each runs
// as a child process for the life of its object. Defined once, in live_services.cpp (the
// test support library), rather than again in every test unit that starts one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/source_dir.hpp"

namespace kavro::test {

namespace fs = std::filesystem;

int run_command(const std::string& command);

// A child process whose standard output is read line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const std::optional<fs::path>& stderr_file = std::nullopt);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  std::optional<std::string> read_line();
  pid_t pid() const { return pid_; }
  // The process was reaped by the caller: nothing to stop or wait for.
  void forget() { pid_ = -1; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// One plain HTTP/1.1 exchange on the loopback interface; the raw answer text.
std::string loopback_http(int port, const std::string& method, const std::string& path, const std::string& body = "");

int free_port();

// A loopback port that refuses every connection for the life of the object: it is
// bound but never listened on, so no other process can take it meanwhile (a port
// merely found free could be listening again by the time the test connects).
class ClosedPort {
 public:
  ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  ~ClosedPort();
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// The service double on 127.0.0.1, over HTTPS when given a key and certificate.
class ServiceDouble {
 public:
  struct Options {
    std::optional<fs::path> tls_key;
    std::optional<fs::path> tls_cert;
    std::optional<fs::path> fixtures;
  };

  explicit ServiceDouble(const Options& options = {});

  // Control requests (plain HTTP doubles only).
  nlohmann::json log() const;
  void inject(const nlohmann::json& rule) const;
  void reset() const;

  std::string url, origin, token;
  int port = 0;
  bool tls = false;

 private:
  std::unique_ptr<Child> child_;
};

// A copy of the double's fixtures with some files replaced. The copies go when the
// test process ends, since a double started on one may outlive the calling scope.
fs::path fixtures_with(const std::vector<std::pair<std::string, std::string>>& files);

// A test certificate authority and, signed by it, server certificates for 127.0.0.1,
// ::1 and localhost: valid, expired, and valid only for another host.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();

  fs::path ca() const { return dir_ / "ca.pem"; }
  fs::path key(const std::string& name) const { return dir_ / (name + ".key"); }
  fs::path cert(const std::string& name) const { return dir_ / (name + ".pem"); }
  ServiceDouble::Options double_options(const std::string& name) const { return {key(name), cert(name), std::nullopt}; }

 private:
  void leaf(const std::string& name, const std::string& ext, const std::string& dates);
  fs::path dir_;
};

// tinyproxy on a free loopback port, logging every request to its log file.
class ForwardProxy {
 public:
  ForwardProxy();
  ~ForwardProxy();
  int port() const { return port_; }
  std::string url() const;
  std::string log() const;

 private:
  fs::path dir_;
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

}  // namespace kavro::test

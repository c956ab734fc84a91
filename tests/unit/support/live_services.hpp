#pragma once
// Real peers for the client tests: the service double (node), a forward proxy
// (tinyproxy) and a test certificate authority made with the openssl command. Each runs
// as a child process for the life of its object.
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

inline int run_command(const std::string& command) { return std::system(command.c_str()); }

// A child process whose standard output is read line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, const std::optional<fs::path>& stderr_file = std::nullopt) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      int err = open(stderr_file ? stderr_file->c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ != nullptr) fclose(out_);
  }
  std::optional<std::string> read_line() {
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&line, &cap, out_);
    std::optional<std::string> result;
    if (n >= 0) result = std::string(line, static_cast<std::size_t>(n));
    free(line);
    return result;
  }
  pid_t pid() const { return pid_; }
  // The process was reaped by the caller: nothing to stop or wait for.
  void forget() { pid_ = -1; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// One plain HTTP/1.1 exchange on the loopback interface; the raw answer text.
inline std::string loopback_http(int port, const std::string& method, const std::string& path,
                                 const std::string& body = "") {
  const int fd = kavro::testing::connect_loopback(static_cast<std::uint16_t>(port));
  if (fd < 0) throw std::runtime_error("connect");
  std::string request = fmt::format(
      "{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      method, path, port, body.size(), body);
  (void)!write(fd, request.data(), request.size());
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return answer;
}

inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A loopback port that refuses every connection for the life of the object: it is
// bound but never listened on, so no other process can take it meanwhile (a port
// merely found free could be listening again by the time the test connects).
class ClosedPort {
 public:
  ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("bind a closed port");
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  ~ClosedPort() { close(fd_); }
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

  explicit ServiceDouble(const Options& options = {}) {
    std::vector<std::string> argv = {"node", (source_dir() / "tests/service/server.mjs").string(), "--port", "0"};
    if (options.tls_key) argv.insert(argv.end(), {"--tls-key", options.tls_key->string(), "--tls-cert", options.tls_cert->string()});
    if (options.fixtures) argv.insert(argv.end(), {"--fixtures", options.fixtures->string()});
    child_ = std::make_unique<Child>(argv);
    auto line = child_->read_line();
    if (!line) throw std::runtime_error("the service double did not start");
    auto info = nlohmann::json::parse(*line);
    url = info["url"].get<std::string>();
    origin = info["origin"].get<std::string>();
    port = info["port"].get<int>();
    token = info["token"].is_string() ? info["token"].get<std::string>() : "";
    tls = info["tls"].get<bool>();
  }

  // Control requests (plain HTTP doubles only).
  nlohmann::json log() const {
    auto answer = loopback_http(port, "GET", "/__double/log");
    return nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
  }
  void inject(const nlohmann::json& rule) const { loopback_http(port, "POST", "/__double/inject", rule.dump()); }
  void reset() const { loopback_http(port, "POST", "/__double/reset"); }

  std::string url, origin, token;
  int port = 0;
  bool tls = false;

 private:
  std::unique_ptr<Child> child_;
};

// A copy of the double's fixtures with some files replaced. The copies go when the
// test process ends, since a double started on one may outlive the calling scope.
inline fs::path fixtures_with(const std::vector<std::pair<std::string, std::string>>& files) {
  struct Copies {
    std::vector<fs::path> dirs;
    ~Copies() {
      for (const auto& dir : dirs) {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
      }
    }
  };
  static Copies copies;
  auto dir = kavro::testing::make_temp_dir("fixtures");
  copies.dirs.push_back(dir);
  fs::copy(source_dir() / "tests/service/fixtures", dir, fs::copy_options::recursive);
  for (const auto& [name, text] : files) std::ofstream(dir / name) << text;
  return dir;
}

// A test certificate authority and, signed by it, server certificates for 127.0.0.1,
// ::1 and localhost: valid, expired, and valid only for another host.
class TestCertificates {
 public:
  TestCertificates() : dir_(kavro::testing::make_temp_dir("certs")) {
    std::ofstream(dir_ / "ca.cnf") << fmt::format(R"([ ca ]
default_ca = test_ca
[ test_ca ]
dir = {}
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
default_days = 30
policy = policy_any
unique_subject = no
copy_extensions = none
[ policy_any ]
commonName = supplied
[ server_ext ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1,IP:::1
[ wrong_host_ext ]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:wrong-host.example
)",
                                                   dir_.string());
    std::ofstream(dir_ / "index.txt") << "";
    std::ofstream(dir_ / "serial") << "1000\n";
    const std::string d = dir_.string();
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    check(fmt::format("openssl req -x509 -new {} -keyout {}/ca.key -out {}/ca.pem -days 30 -subj /CN=kavro-unit-ca "
                      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
                      ec, d, d));
    leaf("server", "server_ext", "");
    leaf("expired", "server_ext", "-startdate 20190101000000Z -enddate 20200102000000Z");
    leaf("wrong", "wrong_host_ext", "");
  }
  ~TestCertificates() { fs::remove_all(dir_); }

  fs::path ca() const { return dir_ / "ca.pem"; }
  fs::path key(const std::string& name) const { return dir_ / (name + ".key"); }
  fs::path cert(const std::string& name) const { return dir_ / (name + ".pem"); }
  ServiceDouble::Options double_options(const std::string& name) const { return {key(name), cert(name), std::nullopt}; }

 private:
  static void check(const std::string& command) {
    if (run_command(command + " >/dev/null 2>&1") != 0) throw std::runtime_error("failed: " + command);
  }
  void leaf(const std::string& name, const std::string& ext, const std::string& dates) {
    const std::string d = dir_.string();
    check(fmt::format("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {0}/{1}.key "
                      "-out {0}/{1}.csr -subj /CN=localhost",
                      d, name));
    check(fmt::format("openssl ca -batch -notext -config {0}/ca.cnf -extensions {1} -in {0}/{2}.csr -out {0}/{2}.pem {3}",
                      d, ext, name, dates));
  }
  fs::path dir_;
};

// tinyproxy on a free loopback port, logging every request to its log file.
class ForwardProxy {
 public:
  // Between finding a port free and tinyproxy binding it another process may take it:
  // tinyproxy then exits, and a connect would reach the other process. So readiness is
  // tinyproxy's own log line, and an exit before it starts over on a new port.
  ForwardProxy() : dir_(kavro::testing::make_temp_dir("proxy")) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int attempt = 1; attempt <= 5; ++attempt) {
      port_ = free_port();
      fs::remove(dir_ / "proxy.log");
      std::ofstream(dir_ / "tinyproxy.conf") << fmt::format(
          "Port {}\nListen 127.0.0.1\nTimeout 30\nLogFile \"{}\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n"
          "DisableViaHeader Yes\n",
          port_, (dir_ / "proxy.log").string());
      child_ = std::make_unique<Child>(std::vector<std::string>{"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()});
      for (;;) {
        if (log().find("Accepting connections") != std::string::npos) return;
        int status = 0;
        if (waitpid(child_->pid(), &status, WNOHANG) == child_->pid()) {
          child_->forget();
          break;
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("tinyproxy did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    throw std::runtime_error("tinyproxy could not listen");
  }
  ~ForwardProxy() {
    child_.reset();
    fs::remove_all(dir_);
  }
  int port() const { return port_; }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::string log() const {
    std::ifstream in(dir_ / "proxy.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path dir_;
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

}  // namespace kavro::test

/*
 * Starts the outside programs that client tests talk to and ties their lifetime to C++ objects.
 * Child forks a program and pipes its standard output back. ServiceDouble reads one JSON line from
 * that pipe to learn its port and token, then sends its control requests through loopback_http,
 * while ForwardProxy discards the pipe's content and polls a log file for readiness.
 * TestCertificates runs openssl to completion through the shell and leaves files whose paths can
 * be passed to ServiceDouble.
 */
#include "support/live_services.hpp"

namespace kavro::test {

int run_command(const std::string& command) { return std::system(command.c_str()); }

// argv needs at least the program name, which is looked up on PATH. A failed exec does not throw
// here: the child exits with 127 and the caller sees it as end of output in read_line.
Child::Child(const std::vector<std::string>& argv, const std::optional<fs::path>& stderr_file) {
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
    // _exit skips exit handlers and stdio buffers copied from the parent, which would otherwise
    // run or be flushed a second time.
    _exit(127);
  }
  // The parent must drop its copy of the write end, or read_line would never see end of file after
  // the child exits.
  close(fds[1]);
  out_ = fdopen(fds[0], "r");
}

Child::~Child() {
  // After forget() pid_ is -1, and kill(-1) would signal all processes the user may signal, so the
  // guard matters.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_ != nullptr) fclose(out_);
}

// Blocks until a whole line arrives and keeps its newline; nullopt means end of output or a read
// error.
std::optional<std::string> Child::read_line() {
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n = getline(&line, &cap, out_);
  std::optional<std::string> result;
  if (n >= 0) result = std::string(line, static_cast<std::size_t>(n));
  // getline allocates the buffer, and it has to be freed even when the read failed.
  free(line);
  return result;
}

// Returns status line, headers and body together. "Connection: close" makes the peer end the
// stream, which is what stops the read loop.
std::string loopback_http(int port, const std::string& method, const std::string& path, const std::string& body) {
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

// Binding with port 0 lets the kernel choose, and getsockname reads the choice back. The number is
// not reserved once the socket is closed.
int free_port() {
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

ClosedPort::ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("bind a closed port");
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() { close(fd_); }

ServiceDouble::ServiceDouble(const Options& options) {
  std::vector<std::string> argv = {"node", (source_dir() / "tests/service/server.mjs").string(), "--port", "0"};
  // A key requires a certificate too, since tls_cert is dereferenced without its own test.
  if (options.tls_key) argv.insert(argv.end(), {"--tls-key", options.tls_key->string(), "--tls-cert", options.tls_cert->string()});
  if (options.fixtures) argv.insert(argv.end(), {"--fixtures", options.fixtures->string()});
  child_ = std::make_unique<Child>(argv);
  // Waits for the double's first line, which carries the port the kernel gave it for "--port 0".
  auto line = child_->read_line();
  if (!line) throw std::runtime_error("the service double did not start");
  auto info = nlohmann::json::parse(*line);
  url = info["url"].get<std::string>();
  origin = info["origin"].get<std::string>();
  port = info["port"].get<int>();
  token = info["token"].is_string() ? info["token"].get<std::string>() : "";
  tls = info["tls"].get<bool>();
}

nlohmann::json ServiceDouble::log() const {
  auto answer = loopback_http(port, "GET", "/__double/log");
  // The body starts 4 characters after the blank line is found: headers ending at offset 120 put
  // it at 124.
  return nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4));
}

void ServiceDouble::inject(const nlohmann::json& rule) const { loopback_http(port, "POST", "/__double/inject", rule.dump()); }

void ServiceDouble::reset() const { loopback_http(port, "POST", "/__double/reset"); }

fs::path fixtures_with(const std::vector<std::pair<std::string, std::string>>& files) {
  struct Copies {
    std::vector<fs::path> dirs;
    ~Copies() {
      for (const auto& dir : dirs) {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
      }
    }
  };
  // A function-local static, so its destructor runs at normal process exit, not when the caller
  // returns.
  static Copies copies;
  auto dir = kavro::testing::make_temp_dir("fixtures");
  // Recorded before the copy, so a copy that throws still leaves a folder that gets removed.
  copies.dirs.push_back(dir);
  fs::copy(source_dir() / "tests/service/fixtures", dir, fs::copy_options::recursive);
  for (const auto& [name, text] : files) std::ofstream(dir / name) << text;
  return dir;
}

namespace {

void check(const std::string& command) {
  if (run_command(command + " >/dev/null 2>&1") != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

TestCertificates::TestCertificates() : dir_(kavro::testing::make_temp_dir("certs")) {
  // Only {} is filled in here; $dir is left for openssl to expand. "unique_subject = no" lets the
  // three certificates share the subject CN=localhost, which openssl would otherwise refuse at the
  // second one.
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
  // "openssl ca" needs its database to exist, even empty, and a serial file to count up from, so
  // both come before the first leaf.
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

TestCertificates::~TestCertificates() { fs::remove_all(dir_); }

void TestCertificates::leaf(const std::string& name, const std::string& ext, const std::string& dates) {
  const std::string d = dir_.string();
  check(fmt::format("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout {0}/{1}.key "
                    "-out {0}/{1}.csr -subj /CN=localhost",
                    d, name));
  check(fmt::format("openssl ca -batch -notext -config {0}/ca.cnf -extensions {1} -in {0}/{2}.csr -out {0}/{2}.pem {3}",
                    d, ext, name, dates));
}

// Between finding a port free and tinyproxy binding it another process may take it:
// tinyproxy then exits, and a connect would reach the other process. So readiness is
// tinyproxy's own log line, and an exit before it starts over on a new port.
ForwardProxy::ForwardProxy() : dir_(kavro::testing::make_temp_dir("proxy")) {
  // One deadline covers all five attempts together, not each of them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    port_ = free_port();
    // A readiness line left by an earlier attempt would otherwise be taken for the new process's.
    fs::remove(dir_ / "proxy.log");
    std::ofstream(dir_ / "tinyproxy.conf") << fmt::format(
        "Port {}\nListen 127.0.0.1\nTimeout 30\nLogFile \"{}\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n"
        "DisableViaHeader Yes\n",
        port_, (dir_ / "proxy.log").string());
    // "-d" keeps tinyproxy in the foreground, so the pid waited on below is the proxy itself.
    child_ = std::make_unique<Child>(std::vector<std::string>{"tinyproxy", "-d", "-c", (dir_ / "tinyproxy.conf").string()});
    for (;;) {
      if (log().find("Accepting connections") != std::string::npos) return;
      int status = 0;
      if (waitpid(child_->pid(), &status, WNOHANG) == child_->pid()) {
        // waitpid has already reaped it, and its pid may be reused, so Child must not signal it
        // later.
        child_->forget();
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("tinyproxy did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  throw std::runtime_error("tinyproxy could not listen");
}

ForwardProxy::~ForwardProxy() {
  // Stopped first, so the proxy is no longer writing its log while the folder is deleted.
  child_.reset();
  fs::remove_all(dir_);
}

std::string ForwardProxy::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

// Gives an empty string while the file does not exist yet, which the constructor's polling relies
// on.
std::string ForwardProxy::log() const {
  std::ifstream in(dir_ / "proxy.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kavro::test

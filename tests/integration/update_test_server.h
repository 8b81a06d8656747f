#pragma once
// The update tests' HTTP server (tests/fixtures/update_server.py) as a real child on 127.0.0.1.
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/http_client.h"
#include "runtime/line_reader.h"
#include "runtime/process.h"
#include "support/test_support.h"

namespace velmir::test {

class UpdateServer {
 public:
  // tls: a certificate and its key; the server then speaks HTTPS.
  explicit UpdateServer(std::optional<std::pair<std::string, std::string>> tls = std::nullopt)
      : scheme_(tls ? "https" : "http") {
    Command c("python3");
    c.arg((source_dir() / "tests/fixtures/update_server.py").string()).arg(docs_.path().string());
    if (tls) c.arg("--tls").arg(tls->first).arg(tls->second);
    c.out = Stdio::pipe;
    auto child = Process::spawn(c);
    if (!child) throw std::runtime_error("cannot start the update server: " + child.error().message);
    child_ = std::make_unique<Process>(std::move(child.value()));
    LineReader lines;
    Line line;
    char buf[256];
    while (!lines.next_line(line)) {
      ssize_t n = ::read(child_->stdout_pipe().get(), buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("the update server printed no port");
      lines.append(std::string_view(buf, static_cast<size_t>(n)));
    }
    port_ = std::stoi(std::string(line.text));
  }
  ~UpdateServer() {
    ::kill(child_->pid(), SIGTERM);
    child_->wait();
  }

  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // A file served with the given fault options (see the server's description).
  std::string file_url(const std::string& token, const std::string& options,
                       const std::string& file = "Velmir_1.9.0_aarch64.dmg") const {
    return origin() + "/" + token + "/" + options + "/" + file;
  }
  // The package index base whose /pypi/velmir/json answers `document` (no document: 404).
  std::string index_base(const std::string& token) const { return origin() + "/" + token; }
  void put_document(const std::string& token, const std::string& document) {
    write_file(docs_ / (token + ".json"), document);
  }
  // The requests made under the token, in order: method, path, user_agent, accept.
  nlohmann::json requests(const std::string& token, const std::string& ca_file = "") const {
    HttpLimits limits;
    limits.ca_file = ca_file;
    HttpClient client({}, limits);
    auto body = client.get_text(origin() + "/_log/" + token, 1 << 20);
    if (!body) throw std::runtime_error(body.error().description);
    return nlohmann::json::parse(body.value());
  }

 private:
  std::string scheme_;
  TempDir docs_;
  std::unique_ptr<Process> child_;
  int port_ = 0;
};

}  // namespace velmir::test

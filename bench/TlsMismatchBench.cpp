// How long a TLS/plain mismatch takes to be named, against the project's own
// Dovecot and Postfix: a TLS client on a plain port, and a plain client on a
// port that speaks TLS from the first byte, for SMTP and POP3. Each run must
// end in the refusal that names the key to change. Run through
// bench/tls_mismatch_bench.sh, which starts the servers and passes
//   QB_BENCH_SERVER_ENV  the servers' env file (scripts/mailserver.py)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "folder/MailAccount.h"
#include "net/Errors.h"
#include "net/Pop3Connection.h"
#include "net/SmtpConnection.h"

namespace {

using namespace qb;

std::map<std::string, std::string> serverEnv() {
  const char* path = std::getenv("QB_BENCH_SERVER_ENV");
  if (path == nullptr) throw std::runtime_error("QB_BENCH_SERVER_ENV is not set");
  std::map<std::string, std::string> env;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) env[line.substr(0, equals)] = line.substr(equals + 1);
  }
  setenv("SSL_CERT_FILE", env["CA_FILE"].c_str(), 1);
  return env;
}

// One mismatch: the server's port from the env file, the TLS mode the
// client wrongly uses, and the key the refusal must name.
void mismatch(benchmark::State& state, bool smtp, const char* portKey, const char* tls,
              const char* expected) {
  auto env = serverEnv();
  MailAccount account;
  account.POP3Server = account.SMTPServer = env["HOST"];
  account.UserName = account.MailAddress = "nobody@example.test";
  account.Password = "unused";
  const auto port = static_cast<uint16_t>(std::stoi(env[portKey]));
  for (auto _ : state) {
    std::string message;
    try {
      if (smtp) {
        account.SMTPPort = port;
        account.SmtpTls = tls;
        SmtpConnection session(account, nullptr, nullptr, "quillbox-bench");
        session.ensureLoggedIn();
      } else {
        account.POP3Port = port;
        account.Pop3Tls = tls;
        Pop3Connection session(account, nullptr, nullptr);
        session.ensureLoggedIn();
      }
    } catch (const ErrorException& error) {
      message = error.message;
    }
    if (message.find(expected) == std::string::npos) {
      state.SkipWithError(("not named: " + message).c_str());
      break;
    }
  }
}

BENCHMARK_CAPTURE(mismatch, TlsClientOnPlainSmtp, true, "SMTP_PORT", "implicit", "SmtpTls=starttls")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(mismatch, PlainClientOnSmtps, true, "SMTPS_PORT", "starttls", "SmtpTls=implicit")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(mismatch, TlsClientOnPlainPop3, false, "POP3_PORT", "implicit",
                  "Pop3Tls=starttls")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(mismatch, PlainClientOnPop3s, false, "POP3S_PORT", "none", "Pop3Tls=implicit")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

// How long a TLS/plain mismatch takes to be named, against the project's own
// Dovecot and Postfix: a TLS client on a plain port, and a plain client on a
// port that speaks TLS from the first byte, for SMTP, POP3 and IMAP. Each run must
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
#include "net/ImapMailbox.h"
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

enum class Protocol { Smtp, Pop3, Imap };

// One mismatch: the server's port from the env file, the TLS mode the
// client wrongly uses (for IMAP, STARTTLS when `tls` is not "implicit"),
// and the key the refusal must name.
void mismatch(benchmark::State& state, Protocol protocol, const char* portKey, const char* tls,
              const char* expected) {
  auto env = serverEnv();
  MailAccount account;
  account.POP3Server = account.SMTPServer = account.IMAPServer = env["HOST"];
  account.UserName = account.MailAddress = "nobody@example.test";
  account.Password = "unused";
  const auto port = static_cast<uint16_t>(std::stoi(env[portKey]));
  for (auto _ : state) {
    std::string message;
    try {
      if (protocol == Protocol::Smtp) {
        account.SMTPPort = port;
        account.SmtpTls = tls;
        SmtpConnection session(account, nullptr, nullptr, "quillbox-bench");
        session.ensureLoggedIn();
      } else if (protocol == Protocol::Imap) {
        account.IMAPPort = port;
        account.IMAPTLS = std::string(tls) == "implicit" ? ImapTls::Implicit : ImapTls::StartTls;
        ImapConnection session(imapSettingsOf(account), nullptr, nullptr);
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

struct Case {
  const char* name;
  Protocol protocol;
  const char* portKey;
  const char* tls;
  const char* expected;
};
const Case cases[] = {
    {"TlsClientOnPlainSmtp", Protocol::Smtp, "SMTP_PORT", "implicit", "SmtpTls=starttls"},
    {"PlainClientOnSmtps", Protocol::Smtp, "SMTPS_PORT", "starttls", "SmtpTls=implicit"},
    {"TlsClientOnPlainPop3", Protocol::Pop3, "POP3_PORT", "implicit", "Pop3Tls=starttls"},
    {"PlainClientOnPop3s", Protocol::Pop3, "POP3S_PORT", "none", "Pop3Tls=implicit"},
    {"TlsClientOnPlainImap", Protocol::Imap, "IMAP_PORT", "implicit", "IMAPTLS=STARTTLS"},
    {"PlainClientOnImaps", Protocol::Imap, "IMAPS_PORT", "starttls", "IMAPTLS=TLS"},
};

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark(
        (std::string("mismatch/") + c.name).c_str(),
        [c](benchmark::State& state) { mismatch(state, c.protocol, c.portKey, c.tls, c.expected); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// A small HTTP/1.1 client over the program's own socket and TLS channel.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace qb {

// The parts of an https:// URL; the port is 443 unless the URL names one.
struct HttpsUrl {
  std::string host;
  int port = 443;
  std::string path = "/";
};
// False when `url` is not https://host[:port][/path] (no user part).
bool parseHttpsUrl(const std::string& url, HttpsUrl& parts);

struct HttpResponse {
  int status = 0;
  std::string body;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;
// application/x-www-form-urlencoded (the fields percent-encoded).
std::string formEncode(const FormFields& fields);

// POSTs the form to `url` over TLS (the certificate checked against the
// system's trust store and the URL's host, as the mail sessions do) and
// returns the status and the body (Content-Length, chunked or up to the
// close; at most 1 MiB). One request per connection. `label` names the URL
// in errors ("OAuthTokenUrl"). Throws the ErrorException family; the form
// and the answer are never logged, as they carry secrets.
HttpResponse httpsPostForm(const std::string& url, const FormFields& fields, const char* label,
                           const std::atomic<bool>* quitFlag = nullptr);

}  // namespace qb

/*
 * Sends one form by POST over a new TLS connection and returns the answer's status and body. The
 * URL is checked and split before anything is opened, and the request goes out only after the TLS
 * step. The answer is then read strictly in order from the same connection: status line, header
 * lines, body, where the headers decide how the body's end is found. Lines of the head share one
 * byte budget and the body has its own limit. An InvalidFormat raised while reading becomes a
 * Refusal that names the caller's label.
 */
#include "net/HttpsClient.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/AsciiCase.h"
#include "core/Logger.h"
#include "core/Texts.h"
#include "core/Timing.h"
#include "net/Errors.h"
#include "net/SocketUtil.h"

namespace qb {
namespace {

constexpr size_t maxBody = 1024 * 1024;
// The total for one answer, not for one line: interim answers and the lines around chunks draw on
// it too.
constexpr size_t maxHeaderBytes = 64 * 1024;

// The connection: the socket's waits and the TLS channel, no mail protocol.
class HttpsConnection : public SocketUtil {
 public:
  explicit HttpsConnection(const std::atomic<bool>* quitFlag)
      : SocketUtil(timing().smtpTimeoutTicks, quitFlag, nullptr) {}
  bool login() override { return true; }
  bool logout() override { return true; }
  const char* protocolName() const override { return "HTTPS"; }

  // One line of the head, without a trace (headers may carry cookies).
  std::string headLine(size_t& budget) {
    char buffer[protocolLineSize];
    int length = 0;
    if (!readLine(buffer, protocolLineSize, length))
      throw InvalidFormat("HTTP header line too long");
    // Checked before the subtraction, because `budget` is unsigned and would wrap to a huge value.
    if (static_cast<size_t>(length) > budget) throw InvalidFormat("HTTP header too long");
    budget -= static_cast<size_t>(length);
    std::string line(buffer, static_cast<size_t>(length));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }
  // Exactly `count` bytes (fewer only when the peer closes and `toClose`).
  void body(std::string& out, size_t count, bool toClose) {
    char buffer[4096];
    while (count > 0) {
      int length = 0;
      // The room is one byte more than the data wanted: with 10 bytes left it is 11, with 10000
      // left it is 4096 for at most 4095. So a read cannot run past `count`. readLine's result is
      // ignored, since a piece without a line end is normal in a body.
      const int room = static_cast<int>(std::min<size_t>(count + 1, sizeof buffer));
      try {
        readLine(buffer, room, length);
      } catch (const ConnectionClosed&) {
        // Without a declared length the close is the normal end of the body; otherwise it means a
        // cut answer, and the exception goes on.
        if (toClose) return;
        throw;
      }
      if (out.size() + static_cast<size_t>(length) > maxBody) {
        throw InvalidFormat("HTTP body too long");
      }
      out.append(buffer, static_cast<size_t>(length));
      count -= static_cast<size_t>(length);
    }
  }
};

bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

bool parseHttpsUrl(const std::string& url, HttpsUrl& parts) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size() || !equalsNoCase(std::string_view(url).substr(0, 8), scheme)) {
    return false;
  }
  const std::string rest = url.substr(scheme.size());
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  parts.path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  const size_t colon = authority.rfind(':');
  parts.port = 443;
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // For "example.org:8443/token" the value is 8443. An empty port, "80x", 0 and 65536 are all
    // refused.
    if (error != std::errc() || end != port.data() + port.size() || value <= 0 || value > 65535) {
      return false;
    }
    parts.port = value;
    authority.resize(colon);
  }
  parts.host = authority;
  // Path and host go into the request as they stand, so a blank or line end in them would break up
  // its lines. The cast keeps bytes from 0x80 up from counting as negative and being refused.
  for (const char c : parts.path + parts.host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return false;
  }
  // An authority such as ":443" is not empty but leaves no host.
  return !parts.host.empty();
}

std::string formEncode(const FormFields& fields) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The field "a b" with the value "1&2" becomes a%20b=1%262; a blank is written as %20, not as a
  // plus sign.
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&name, &value}) {
      for (const char c : *part) {
        if (unreserved(c)) {
          out += c;
        } else {
          out += '%';
          out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
          out += hex[static_cast<unsigned char>(c) & 0xF];
        }
      }
      if (part == &name) out += '=';
    }
  }
  return out;
}

HttpResponse httpsPostForm(const std::string& url, const FormFields& fields, const char* label,
                           const std::atomic<bool>* quitFlag) {
  HttpsUrl parts;
  if (!parseHttpsUrl(url, parts)) {
    throw Refusal(formatText(Text::HttpsUrlExpected, label, url.c_str()));
  }
  HttpsConnection connection(quitFlag);
  connection.connectHost(parts.host, parts.port);
  connection.establishSsl(parts.host);
  const std::string body = formEncode(fields);
  // RFC 9112: the request line, Host, a body of known length; one request.
  const std::string hostField =
      parts.port == 443 ? parts.host : parts.host + ":" + std::to_string(parts.port);
  const std::string request = "POST " + parts.path + " HTTP/1.1\r\nHost: " + hostField +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Accept: application/json\r\nConnection: close\r\n"
                              "User-Agent: Quillbox\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  logMessage(LogLevel::Debug, "POST %s (%s)", url.c_str(), label);
  connection.sendData(request.data(), static_cast<int>(request.size()));

  HttpResponse response;
  size_t budget = maxHeaderBytes;
  try {
    std::string status = connection.headLine(budget);
    // "HTTP/1.1 200 OK"; interim 1xx answers are passed over.
    while (true) {
      // "HTTP/1.1 200" is 12 characters long: the blank is at index 8 and the three digits at 9 to
      // 11.
      if (!status.starts_with("HTTP/1.") || status.size() < 12 || status[8] != ' ') {
        throw InvalidFormat(status);
      }
      const auto [end, error] =
          std::from_chars(status.data() + 9, status.data() + 12, response.status);
      if (error != std::errc() || end != status.data() + 12) throw InvalidFormat(status);
      if (response.status >= 200) break;
      // The header lines of an interim answer are read up to its blank line, so that the next line
      // is a status line again.
      while (!connection.headLine(budget).empty()) {
      }
      status = connection.headLine(budget);
    }
    std::optional<size_t> length;
    bool chunked = false;
    while (true) {
      const std::string line = connection.headLine(budget);
      if (line.empty()) break;
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string_view value = std::string_view(line).substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      const std::string_view name = std::string_view(line).substr(0, colon);
      if (equalsNoCase(name, "Content-Length")) {
        size_t count = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
        if (error != std::errc() || count > maxBody) throw InvalidFormat(line);
        length = count;
      } else if (equalsNoCase(name, "Transfer-Encoding")) {
        chunked = value.find("chunked") != std::string_view::npos;
      }
    }
    // Chunked framing goes before a Content-Length when both are given, as HTTP/1.1 requires.
    if (chunked) {
      // RFC 9112 section 7.1: size in hex, the chunk, CR LF; 0 ends.
      while (true) {
        const std::string sizeLine = connection.headLine(budget);
        size_t size = 0;
        // The number ends at the first character that is no hex digit, so "1A;x=1" gives 26 and
        // the chunk extension is ignored.
        const auto [end, error] =
            std::from_chars(sizeLine.data(), sizeLine.data() + sizeLine.size(), size, 16);
        if (error != std::errc() || size > maxBody) throw InvalidFormat(sizeLine);
        if (size == 0) break;
        connection.body(response.body, size, false);
        // Takes the line end after the chunk's data; left unread, it would be parsed as the next
        // size and fail.
        connection.headLine(budget);
      }
    } else if (length) {
      connection.body(response.body, *length, false);
    } else {
      connection.body(response.body, maxBody, true);
    }
  } catch (const InvalidFormat& unreadable) {
    throw Refusal(formatText(Text::HttpAnswerUnreadable, label, unreadable.message.c_str()));
  }
  connection.close();
  logMessage(LogLevel::Debug, "%s answered HTTP %d, %d bytes", label, response.status,
             static_cast<int>(response.body.size()));
  return response;
}

}  // namespace qb

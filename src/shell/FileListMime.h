// Lists of local files as the desktop passes them: URI lists and copied-files lists.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

// The forms in which lists of local files travel between this program and
// the desktop, in both directions.
namespace qb::shell {

inline constexpr char uriListMime[] = "text/uri-list";
// What file managers put on the clipboard for Copy ("copy" or "cut", then
// one URI a line).
inline constexpr char gnomeCopiedFilesMime[] = "x-special/gnome-copied-files";

// The MIME name under which Qt offers a Windows clipboard format of that name.
QString windowsFormatMime(const char* formatName);

// RFC 2483 list of file URIs, CR LF after each.
QByteArray uriList(const std::vector<std::string>& paths);
// "copy" and the URIs, one a line.
QByteArray gnomeCopiedFiles(const std::vector<std::string>& paths);

// The local file paths (UTF-8) that the data offers, in its order; nothing
// when it offers no list of local files (text, remote URIs only, ...).
std::optional<std::vector<std::string>> localFilesOf(const QMimeData& data);

}  // namespace qb::shell

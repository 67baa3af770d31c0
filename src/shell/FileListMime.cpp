#include "shell/FileListMime.h"

#include <QList>
#include <QMimeData>
#include <QUrl>

namespace qb::shell {
namespace {

QByteArray encodedUrl(const std::string& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded();
}

std::optional<std::vector<std::string>> localPaths(const QList<QUrl>& urls) {
  std::vector<std::string> paths;
  for (const QUrl& url : urls) {
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
      paths.push_back(url.toLocalFile().toStdString());
    }
  }
  if (paths.empty()) {
    return std::nullopt;
  }
  return paths;
}

}  // namespace

QString windowsFormatMime(const char* formatName) {
  return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"")
      .arg(QString::fromLatin1(formatName));
}

QByteArray uriList(const std::vector<std::string>& paths) {
  QByteArray list;
  for (const std::string& path : paths) {
    list += encodedUrl(path) + "\r\n";
  }
  return list;
}

QByteArray gnomeCopiedFiles(const std::vector<std::string>& paths) {
  QByteArray list = "copy";
  for (const std::string& path : paths) {
    list += '\n' + encodedUrl(path);
  }
  return list;
}

std::optional<std::vector<std::string>> localFilesOf(const QMimeData& data) {
  if (data.hasUrls()) {
    if (auto paths = localPaths(data.urls())) {
      return paths;
    }
  }
  if (data.hasFormat(QString::fromLatin1(gnomeCopiedFilesMime))) {
    QList<QByteArray> lines = data.data(QString::fromLatin1(gnomeCopiedFilesMime)).split('\n');
    if (!lines.isEmpty()) {
      lines.removeFirst();  // the operation: copy or cut; we only ever read the files
    }
    QList<QUrl> urls;
    for (const QByteArray& line : lines) {
      if (!line.trimmed().isEmpty()) {
        urls.append(QUrl::fromEncoded(line.trimmed()));
      }
    }
    return localPaths(urls);
  }
  return std::nullopt;
}

}  // namespace qb::shell

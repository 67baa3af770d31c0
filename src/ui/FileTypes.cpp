// File types' icons and names, and the program's own icon.
#include "ui/FileTypes.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

namespace qb::ui {

FileType fileTypeOf(const QString& fileName) {
  static const QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  const QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  return {QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback)),
          type.comment()};
}

QIcon mailIcon() { return fileTypeOf(QStringLiteral("a.eml")).icon; }

QIcon applicationIcon() {
  return QIcon::fromTheme(QStringLiteral("quillbox"),
                          QIcon(QStringLiteral(":/icons/quillbox.svg")));
}

void prepareIconTheme() {
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& path :
       {QStringLiteral("/usr/share/icons"), QStringLiteral("/usr/local/share/icons")}) {
    if (!paths.contains(path)) {
      paths.append(path);
    }
  }
  QIcon::setThemeSearchPaths(paths);
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor")) {
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  }
}

}  // namespace qb::ui

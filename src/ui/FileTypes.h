// A file's icon and type name from its name.
#pragma once

#include <QIcon>
#include <QString>

namespace qb::ui {

// The icon and the type name of a file, from its name alone (the file need
// not exist).
struct FileType {
  QIcon icon;
  QString typeName;
};

FileType fileTypeOf(const QString& fileName);

// The icon every mail shows: that of the ".eml" type.
QIcon mailIcon();

// The program's icon: the installed theme's, else the one built in.
QIcon applicationIcon();

// Lets the icon theme be found on platforms that name none (offscreen).
void prepareIconTheme();

}  // namespace qb::ui

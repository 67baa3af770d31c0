// What the rows of a stored file and of a mail show.
#pragma once

#include <QLocale>
#include <QString>

#include "mail/MailDate.h"
#include "ui/ItemListModel.h"

namespace qb {
class MailFile;
class Eml;
}  // namespace qb

namespace qb::ui {

TimeKey timeKeyOf(const SystemTime& time);
// The short date of the user's locale, a blank and the time without seconds;
// empty for no date.
QString dateTextOf(const SystemTime& time);
// The locale's short time format without its seconds.
QString shortTimeWithoutSeconds(const QLocale& locale);

// What the rows of a stored file and of a mail show. A file's date column
// shows its last-modified time when `showLastUpdate`, else the upload time.
RowValues fileRowValues(const MailFile& file, bool showLastUpdate);
// What the type column shows for the file whose type is named typeName.
QString typeColumnOf(const MailFile& file, const QString& typeName);
RowValues mailRowValues(const Eml& mail);

}  // namespace qb::ui

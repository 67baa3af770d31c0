#include "ui/RowFill.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include "core/Logger.h"
#include "mail/MailItem.h"
#include "ui/QtText.h"

namespace qb::ui {

TimeKey timeKeyOf(const SystemTime& t) {
  TimeKey key = t.year;
  for (int part : {int(t.month), int(t.day), int(t.hour), int(t.minute), int(t.second)}) {
    key = key * 100 + part;
  }
  return key * 1000 + t.milliseconds;
}

QString dateTextOf(const SystemTime& t) {
  if (t.isZero()) {
    return QString();
  }
  const QDate date(t.year, t.month, t.day);
  const QTime time(t.hour, t.minute);
  if (!date.isValid() || !time.isValid()) {
    logText(LogLevel::Info, textOf(Text::UiFailedToFormatDate));
    return QString();
  }
  // The interface's locale (set with the language), so a switch of the
  // language writes the dates anew.
  const QLocale locale;
  return QStringLiteral("%1 %2").arg(locale.toString(date, QLocale::ShortFormat),
                                     locale.toString(time, shortTimeWithoutSeconds(locale)));
}

QString shortTimeWithoutSeconds(const QLocale& locale) {
  // Some locales (C among them) keep seconds in their short form: drop the
  // seconds field with the separator before it.
  QString format = locale.timeFormat(QLocale::ShortFormat);
  static const QRegularExpression seconds(QStringLiteral("[^hHmaApP]?s+(\\.z+)?"));
  format.remove(seconds);
  return format.trimmed();
}

QString typeColumnOf(const MailFile& file, const QString& typeName) {
  // A set with a part missing or parts that disagree can only be deleted.
  return file.incompleteSet ? qtext(Text::UiIncompleteSet) : typeName;
}

RowValues fileRowValues(const MailFile& file, bool showLastUpdate) {
  RowValues v;
  v.label = QString::fromStdString(file.fileName());
  v.size = file.size;
  v.typeName = typeColumnOf(file, QString::fromStdString(file.typeName));
  v.date = timeKeyOf(file.date);
  v.lastUpdate = timeKeyOf(file.lastUpdate);
  v.dateChoices[0] = dateTextOf(file.date);
  v.dateChoices[1] = dateTextOf(file.lastUpdate);
  v.dateText = v.dateChoices[showLastUpdate ? 1 : 0];
  v.encrypted = file.encrypted;
  v.encryptedText = file.encrypted ? QString::fromLatin1(cryptMethodName(file.cryptMethod))
                                   : qtext(Text::UiNotEncrypted);
  v.origin = static_cast<int>(file.origin);
  switch (file.origin) {
    case FileOrigin::Own:
      v.originText = qtext(Text::UiOriginOwn);
      break;
    case FileOrigin::NotSigned:
      v.originText = qtext(Text::UiOriginNotSigned);
      break;
    case FileOrigin::Foreign:
      v.originText = qformat(Text::UiOriginForeign, file.from().c_str());
      break;
  }
  return v;
}

RowValues mailRowValues(const Eml& mail) {
  RowValues v;
  v.label = QString::fromStdString(mail.from());
  v.subject = QString::fromStdString(mail.subject());
  v.size = mail.size;
  v.date = timeKeyOf(mail.date);
  v.dateText = dateTextOf(mail.date);
  return v;
}

}  // namespace qb::ui

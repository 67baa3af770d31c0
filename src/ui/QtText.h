// The text table's entries as QStrings.
#pragma once

#include <QString>

#include "core/Language.h"
#include "core/Texts.h"

namespace qb::ui {

// The text table's entry in the current language as a QString.
inline QString qtext(Text id) { return QString::fromUtf8(textOf(id)); }

template <typename... Args>
QString qformat(Text id, Args... args) {
  return QString::fromUtf8(formatText(id, args...));
}

// The table keeps the Windows line ends of message-box texts; Qt wants "\n".
inline QString boxText(QString text) {
  return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

inline std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace qb::ui

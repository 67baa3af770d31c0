// The interface language beyond our own texts: Qt's own texts, the locale
// that type names and sorting follow, and the font.
#pragma once

#include <QString>

namespace qb::ui {

// Puts the process into the interface's language: Qt's own buttons and
// dialogs (the system's Qt translations), the default locale (type names,
// collation) and, for Japanese, a proportional Japanese font when one is
// installed. Called whenever the language is chosen.
void applyInterfaceLanguage(bool english);

// The proportional Japanese font family found, or empty.
QString proportionalJapaneseFamily();

}  // namespace qb::ui

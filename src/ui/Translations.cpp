// The interface language beyond our own texts: Qt's translations, the
// default locale and the Japanese font.
#include "ui/Translations.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qb::ui {
namespace {

struct State {
  QTranslator* qt = nullptr;
  bool fontSaved = false;
  QFont originalFont;
};

State& state() {
  static State instance;
  return instance;
}

// The user's own locale, unless it is Japanese or the bare C locale; then
// English as spoken in the United States.
QLocale englishLocale() {
  const QLocale system = QLocale::system();
  if (system.language() == QLocale::C || system.language() == QLocale::Japanese) {
    return QLocale(QLocale::English, QLocale::UnitedStates);
  }
  return system;
}

}  // namespace

QString proportionalJapaneseFamily() {
  const QStringList families = QFontDatabase::families(QFontDatabase::Japanese);
  // Known proportional faces first, in the order a desktop would prefer them.
  for (const char* known : {"Noto Sans CJK JP", "Source Han Sans JP", "IPAPGothic", "IPAexGothic",
                            "VL PGothic", "TakaoPGothic"}) {
    if (families.contains(QString::fromLatin1(known))) {
      return QString::fromLatin1(known);
    }
  }
  for (const QString& family : families) {
    if (!QFontDatabase::isFixedPitch(family) && !family.contains(QStringLiteral("Mono"))) {
      return family;
    }
  }
  return QString();
}

void applyInterfaceLanguage(bool english) {
  State& s = state();
  if (s.qt != nullptr) {
    QCoreApplication::removeTranslator(s.qt);
    delete s.qt;
    s.qt = nullptr;
  }
  if (!english) {
    auto* translator = new QTranslator;
    if (translator->load(QStringLiteral("qtbase_ja"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      QCoreApplication::installTranslator(translator);
      s.qt = translator;
    } else {
      delete translator;
    }
  }
  QLocale::setDefault(english ? englishLocale() : QLocale(QLocale::Japanese, QLocale::Japan));

  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return;
  }
  if (!s.fontSaved) {
    s.originalFont = QApplication::font();
    s.fontSaved = true;
  }
  QFont font = s.originalFont;
  const QString japanese = english ? QString() : proportionalJapaneseFamily();
  if (!japanese.isEmpty()) {
    // Latin text keeps the desktop's face; Japanese comes from the
    // proportional one instead of whatever fixed-pitch face matches first.
    font.setFamilies({s.originalFont.family(), japanese});
  }
  QApplication::setFont(font);
}

}  // namespace qb::ui

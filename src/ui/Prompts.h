// Every message box and file chooser of the window, answerable in advance by tests.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

#include "core/UiHooks.h"

class QWidget;

namespace qb::ui {

// Every message box and file chooser of the window goes through here, so a
// GUI test can give the answers in advance instead of a user.
class Prompts {
 public:
  enum class Kind { Message, OpenFiles, SaveFile, Directory };

  struct Shown {
    Kind kind;
    QString caption;
    QString text;         // the message, or the chooser's preset file name
    QString reason;       // a chooser's explanation of why it asks
    QStringList buttons;  // a message box's button texts, as the user reads them
  };

  // `aboveOthers` keeps the box above every window, also another program's
  // that was just brought to the front.
  static QMessageBox::StandardButton message(
      QWidget* owner, MessageIcon icon, const QString& caption, const QString& text,
      QMessageBox::StandardButtons buttons = QMessageBox::Ok,
      QMessageBox::StandardButton defaultButton = QMessageBox::NoButton, bool aboveOthers = false,
      const std::vector<std::pair<QMessageBox::StandardButton, QString>>& labels = {});
  // Existing files; empty when cancelled.
  static QStringList openFiles(QWidget* owner, const QString& title, const QString& filter,
                               bool several);
  // Empty when cancelled. No extension is added unless defaultSuffix is set.
  // `reason`, when given, says in the dialog why a file is asked for.
  static QString saveFile(QWidget* owner, const QString& title, const QString& filter,
                          const QString& preset, const QString& defaultSuffix,
                          const QString& reason = QString());
  static QString directory(QWidget* owner, const QString& title);

  // ---- for tests
  // From now on prompts take the scripted answers in order; a prompt with no
  // answer left (or one of another kind) answers as if cancelled, so a test
  // never waits for a user.
  static void beginScript();
  static void endScript();
  static void answerMessage(QMessageBox::StandardButton button);
  static void answerFiles(const QStringList& paths);  // OpenFiles, SaveFile, Directory
  static std::vector<Shown> takeShown();
  // Prompts that found no fitting answer since the script began.
  static int unanswered();
};

}  // namespace qb::ui

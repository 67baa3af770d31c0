#include "shell/ShellContextMenu.h"

#include <QAction>
#include <QMenu>

#include "core/Texts.h"

namespace qb::shell {
namespace {

QAction* addEntry(QMenu& menu, const QString& text, int command, const char* verb) {
  QAction* action = menu.addAction(text);
  action->setData(command);
  action->setObjectName(QString::fromLatin1(verb));
  return action;
}

}  // namespace

ShellContextMenu::ShellContextMenu(const std::string& fileName)
    : applications_(applicationsFor(fileName)) {}

void ShellContextMenu::fill(QMenu& menu, bool renamable) const {
  const auto qtext = [](Text id) { return QString::fromUtf8(textOf(id)); };
  QAction* open = addEntry(menu, qtext(Text::MenuOpen), Open, "open");
  menu.setDefaultAction(open);
  QMenu* with = menu.addMenu(qtext(Text::MenuOpenWith));
  with->setObjectName(QStringLiteral("openwith"));
  with->menuAction()->setObjectName(QStringLiteral("openwith"));
  for (size_t i = 0; i < applications_.size(); ++i) {
    addEntry(*with, QString::fromStdString(applications_[i].name),
             FirstApplication + static_cast<int>(i), "openwith");
  }
  if (applications_.empty()) {
    with->addAction(qtext(Text::MenuNoApplication))->setEnabled(false);
  }
  with->addSeparator();
  addEntry(*with, qtext(Text::MenuOpenWithOther), OtherApplication, "openwithother");
  menu.addSeparator();
  addEntry(menu, qtext(Text::MenuCopy), Copy, "copy");
  addEntry(menu, qtext(Text::MenuDelete), Delete, "delete");
  if (renamable) {
    addEntry(menu, qtext(Text::MenuRename), Rename, "rename");
  }
  menu.addSeparator();
  addEntry(menu, qtext(Text::MenuProperties), Properties, "properties");
}

std::string ShellContextMenu::verbOf(int command) const {
  switch (command) {
    case Open:
      return "open";
    case Copy:
      return "copy";
    case Delete:
      return "delete";
    case Rename:
      return "rename";
    case Properties:
      return "properties";
    case OtherApplication:
      return "openwithother";
    default:
      return applicationOf(command) != nullptr ? "openwith" : "";
  }
}

const Application* ShellContextMenu::applicationOf(int command) const {
  const int index = command - FirstApplication;
  if (index < 0 || index >= static_cast<int>(applications_.size())) {
    return nullptr;
  }
  return &applications_[index];
}

}  // namespace qb::shell

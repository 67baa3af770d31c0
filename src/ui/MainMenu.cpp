#include "ui/MainMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

#include "ui/CommandIds.h"
#include "ui/QtText.h"

namespace qb::ui {
namespace {

constexpr int separator = 0;
constexpr int languageSubmenu = -1;

struct Item {
  int id;
  Text text;
};

struct MenuTable {
  Text title;
  std::initializer_list<Item> items;
};

const MenuTable& menuTable(size_t index) {
  static const MenuTable tables[] = {
      {Text::UiMenuFile,
       {{CmdNew, Text::UiCmdNew},
        {CmdOpen, Text::UiCmdOpen},
        {CmdSaveAs, Text::UiCmdSaveAs},
        {CmdConfigure, Text::UiCmdConfigure},
        {CmdEncrypt, Text::UiCmdEncrypt},
        {separator, Text::UiCmdExit},
        {CmdExit, Text::UiCmdExit}}},
      {Text::UiMenuView,
       {{CmdLargeIcon, Text::UiCmdLargeIcon},
        {CmdSmallIcon, Text::UiCmdSmallIcon},
        {CmdList, Text::UiCmdList},
        {CmdDetail, Text::UiCmdDetail},
        {CmdMailView, Text::UiCmdMailView},
        {separator, Text::UiCmdExit},
        {CmdShowUpdateTime, Text::UiCmdShowUpdateTime},
        {CmdTransfers, Text::UiCmdTransfers},
        {separator, Text::UiCmdExit},
        {languageSubmenu, Text::UiMenuLanguage},
        {CmdRefresh, Text::UiCmdRefresh}}},
      {Text::UiMenuManipulation,
       {{CmdUpload, Text::UiCmdUpload},
        {CmdDownload, Text::UiCmdDownload},
        {CmdRename, Text::UiCmdRename},
        {separator, Text::UiCmdExit},
        {CmdCopy, Text::UiCmdCopy},
        {CmdPaste, Text::UiCmdPaste},
        {separator, Text::UiCmdExit},
        {CmdRemove, Text::UiCmdRemove}}},
      {Text::UiMenuHelp, {{CmdAbout, Text::UiCmdAbout}}},
  };
  return tables[index];
}

QAction* addCommand(QMenu* menu, MainMenu& result, int id, Text text,
                    const std::function<void(int)>& onCommand) {
  QAction* action = menu->addAction(qtext(text));
  action->setObjectName(QString::number(id));
  QObject::connect(action, &QAction::triggered, menu, [onCommand, id] { onCommand(id); });
  result.actions.insert(id, action);
  return action;
}

}  // namespace

MainMenu buildMainMenu(QWidget* parent, const std::function<void(int)>& onCommand) {
  MainMenu result;
  result.bar = new QMenuBar(parent);
  result.bar->setObjectName(uiEnglish ? QStringLiteral("102") : QStringLiteral("101"));
  for (size_t m = 0; m < 4; ++m) {
    const MenuTable& table = menuTable(m);
    QMenu* menu = result.bar->addMenu(qtext(table.title));
    for (const Item& item : table.items) {
      if (item.id == separator) {
        menu->addSeparator();
      } else if (item.id == languageSubmenu) {
        QMenu* language = menu->addMenu(qtext(item.text));
        language->setObjectName(QStringLiteral("languageMenu"));
        auto* group = new QActionGroup(language);
        for (const Item& choice :
             {Item{CmdEnglish, Text::UiCmdEnglish}, Item{CmdJapanese, Text::UiCmdJapanese}}) {
          QAction* action = addCommand(language, result, choice.id, choice.text, onCommand);
          action->setCheckable(true);
          group->addAction(action);
        }
      } else {
        addCommand(menu, result, item.id, item.text, onCommand);
      }
    }
    if (m == 1) {
      result.viewMenu = menu;
    } else if (m == 2) {
      result.manipulationMenu = menu;
    }
  }
  auto* modes = new QActionGroup(result.viewMenu);
  for (int id : {CmdLargeIcon, CmdSmallIcon, CmdList, CmdDetail, CmdMailView}) {
    result.actions[id]->setCheckable(true);
    modes->addAction(result.actions[id]);
  }
  result.actions[CmdShowUpdateTime]->setCheckable(true);
  result.actions[CmdTransfers]->setCheckable(true);
  return result;
}

QList<QAction*> buildShortcuts(QWidget* window, const std::function<void(int)>& onCommand) {
  const struct {
    QKeySequence key;
    int id;
  } keys[] = {{QKeySequence(Qt::CTRL | Qt::Key_C), CmdCopy},
              {QKeySequence(Qt::CTRL | Qt::Key_V), CmdPaste},
              {QKeySequence(Qt::Key_Delete), CmdRemove},
              {QKeySequence(Qt::Key_F2), CmdRename},
              {QKeySequence(Qt::Key_F5), CmdRefresh}};
  QList<QAction*> actions;
  for (const auto& k : keys) {
    auto* action = new QAction(window);
    action->setObjectName(QStringLiteral("key%1").arg(k.id));
    action->setShortcut(k.key);
    action->setShortcutContext(Qt::WindowShortcut);
    const int id = k.id;
    QObject::connect(action, &QAction::triggered, window, [onCommand, id] { onCommand(id); });
    window->addAction(action);
    actions.append(action);
  }
  return actions;
}

}  // namespace qb::ui

// The menu bar of one language, built from the command table.
#pragma once

#include <QHash>
#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace qb::ui {

// The menu bar of one language, built from the command table. Every action's
// objectName is its command id; triggering one calls `onCommand` with it.
struct MainMenu {
  QMenuBar* bar = nullptr;
  QMenu* viewMenu = nullptr;
  QMenu* manipulationMenu = nullptr;
  QHash<int, QAction*> actions;

  QAction* action(int id) const { return actions.value(id, nullptr); }
};

MainMenu buildMainMenu(QWidget* parent, const std::function<void(int)>& onCommand);

// The shortcut keys (Ctrl+C, Ctrl+V, Delete, F2, F5): actions of their own on
// the window, so they work whatever the menu shows.
QList<QAction*> buildShortcuts(QWidget* window, const std::function<void(int)>& onCommand);

}  // namespace qb::ui

// The dockable list of uploads and downloads under the views.
#pragma once

#include <QDockWidget>

class QPushButton;
class QTimer;
class QTreeWidget;

namespace qb::ui {

class TransferList;

// Lists each transfer of the list with its name, size, bytes so far, speed
// and state, a Cancel per transfer under way, a Retry per failed or
// cancelled one that can start again, and "Cancel all".
class TransferPanel : public QDockWidget {
  Q_OBJECT

 public:
  TransferPanel(TransferList& list, QWidget* parent = nullptr);
  void applyLanguage();
  QTreeWidget* table() const { return table_; }

 signals:
  // The user asked to start this transfer again.
  void retryRequested(int id);

 private:
  void rebuild();

  TransferList& list_;
  QTreeWidget* table_;
  QPushButton* cancelAll_;
  QPushButton* clear_;
  QTimer* coalesce_;
};

}  // namespace qb::ui

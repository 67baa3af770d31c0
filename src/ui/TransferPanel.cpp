// The dockable list of uploads and downloads under the views.
#include "ui/TransferPanel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/Logger.h"
#include "jobs/NumberText.h"
#include "ui/QtText.h"
#include "ui/Transfers.h"

namespace qb::ui {
namespace {

// Shows a TransferList as a table and passes the user's clicks back. The list's changed signal
// starts a short timer, and its timeout rebuilds all rows from the list, so no state is kept in
// the rows themselves. Cancel and clear go straight to the list, while Retry leaves the panel as a
// signal with the transfer's id. The column order here must match the header labels in
// applyLanguage().
enum Column { ColName, ColSize, ColDone, ColSpeed, ColState, ColAction, ColumnCount };

QString grouped(std::uint64_t bytes) { return QString::fromStdString(formatGroupedNumber(bytes)); }

}  // namespace

TransferPanel::TransferPanel(TransferList& list, QWidget* parent)
    : QDockWidget(parent), list_(list) {
  // QMainWindow's saveState() and restoreState() know a dock by its object name, so a changed name
  // loses its stored place.
  setObjectName(QStringLiteral("transferPanel"));
  setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
              QDockWidget::DockWidgetFloatable);
  auto* body = new QWidget(this);
  table_ = new QTreeWidget(body);
  table_->setObjectName(QStringLiteral("transferList"));
  table_->setColumnCount(ColumnCount);
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->header()->setStretchLastSection(false);
  table_->header()->setSectionResizeMode(ColName, QHeaderView::Stretch);
  table_->header()->setSectionResizeMode(ColState, QHeaderView::ResizeToContents);
  cancelAll_ = new QPushButton(body);
  cancelAll_->setObjectName(QStringLiteral("cancelAll"));
  clear_ = new QPushButton(body);
  clear_->setObjectName(QStringLiteral("clearFinished"));
  for (QPushButton* b : {cancelAll_, clear_}) {
    b->setAutoDefault(false);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(clear_);
  buttons->addWidget(cancelAll_);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(4, 2, 4, 4);
  layout->addWidget(table_, 1);
  layout->addLayout(buttons);
  setWidget(body);
  connect(cancelAll_, &QPushButton::clicked, &list_, &TransferList::cancelAll);
  connect(clear_, &QPushButton::clicked, &list_, &TransferList::clearFinished);
  // Progress comes many times a second: the rows follow at most five times.
  coalesce_ = new QTimer(this);
  coalesce_->setSingleShot(true);
  coalesce_->setInterval(200);
  connect(coalesce_, &QTimer::timeout, this, &TransferPanel::rebuild);
  // For whoever reads the log (the real-display test among them).
  connect(this, &QDockWidget::visibilityChanged, this, [](bool visible) {
    logMessage(LogLevel::Debug, "Transfer panel %s", visible ? "shown" : "hidden");
  });
  // A running timer is left alone, since restarting it on each change would put the rebuild off
  // for as long as progress keeps coming. Changes at 0, 50 and 150 ms all show in the one rebuild
  // at 200 ms. The delay also means that a change set off by a row's button does not delete that
  // button during its own click.
  connect(&list_, &TransferList::changed, this, [this] {
    if (!coalesce_->isActive()) {
      coalesce_->start();
    }
  });
  // Comes last because it ends in rebuild(), which uses the table, both buttons and the timer.
  applyLanguage();
}

void TransferPanel::applyLanguage() {
  setWindowTitle(qtext(Text::UiTransfersTitle));
  table_->setHeaderLabels({qtext(Text::UiTransferColName), qtext(Text::UiTransferColSize),
                           qtext(Text::UiTransferColDone), qtext(Text::UiTransferColSpeed),
                           qtext(Text::UiTransferColState), QString()});
  cancelAll_->setText(qtext(Text::UiTransferCancelAll));
  clear_->setText(qtext(Text::UiTransferClear));
  // State texts and row buttons get their language when a row is made, so the rows are made anew.
  rebuild();
}

void TransferPanel::rebuild() {
  // A rebuild still waiting would only repeat this one, which already reads the list's latest
  // state.
  coalesce_->stop();
  table_->clear();
  bool anyCancellable = false;
  bool anyFinished = false;
  for (const Transfer& t : list_.all()) {
    auto* row = new QTreeWidgetItem(table_);
    row->setText(ColName, t.name);
    // A size of 0 stands for unknown, as reportOf() sets it, and leaves the cell blank.
    row->setText(ColSize, t.size > 0 ? grouped(t.size) : QString());
    row->setText(ColDone, t.done > 0 ? grouped(t.done) : QString());
    const bool moving =
        t.state == Transfer::State::Sending || t.state == Transfer::State::Receiving;
    // The speed shows only while bytes move, in millions per second with one decimal: 2500000
    // gives "2.5".
    row->setText(ColSpeed,
                 moving && t.bytesPerSecond > 0
                     ? qformat(Text::UiTransferSpeed,
                               QString::number(t.bytesPerSecond / 1e6, 'f', 1).toUtf8().constData())
                     : QString());
    row->setText(ColState, TransferList::stateText(t));
    row->setToolTip(ColState, TransferList::stateText(t));
    for (int c : {ColSize, ColDone, ColSpeed}) {
      row->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    // The buttons keep the id and not the row's reference, because the list may have dropped the
    // transfer by the time of the click.
    const int id = t.id;
    QPushButton* action = nullptr;
    if (t.cancellable()) {
      anyCancellable = true;
      action = new QPushButton(qtext(Text::UiTransferCancel), table_);
      action->setObjectName(QStringLiteral("cancel%1").arg(id));
      connect(action, &QPushButton::clicked, &list_, [this, id] { list_.cancel(id); });
    } else if (t.retryable()) {
      action = new QPushButton(qtext(Text::UiTransferRetry), table_);
      action->setObjectName(QStringLiteral("retry%1").arg(id));
      connect(action, &QPushButton::clicked, this, [this, id] { emit retryRequested(id); });
    }
    if (action != nullptr) {
      action->setAutoDefault(false);
      // The tree takes ownership of the button, so clear() in the next rebuild removes it along
      // with its row.
      table_->setItemWidget(row, ColAction, action);
    }
    anyFinished = anyFinished || t.finished();
  }
  table_->resizeColumnToContents(ColSize);
  table_->resizeColumnToContents(ColDone);
  table_->resizeColumnToContents(ColSpeed);
  table_->resizeColumnToContents(ColAction);
  cancelAll_->setEnabled(anyCancellable);
  clear_->setEnabled(anyFinished);
}

}  // namespace qb::ui

/*
 * Compares the desktop's language with the interface's and, where they differ, switches a file
 * dialog to Qt's own widgets with a proxy model over its file system model. The proxy replaces
 * only the display text of columns 1 to 3 and passes everything else through.
 */
#include "ui/FileDialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

#include "core/Language.h"
#include "jobs/NumberText.h"
#include "ui/FileTypes.h"
#include "ui/QtText.h"

namespace qb::ui {
namespace {

// The file system model's Size, Type and Date Modified columns in the
// interface's locale and texts.
class InterfaceColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    // files is null while the proxy has no file system model as its source; the base class answers
    // then too.
    if (role != Qt::DisplayRole || files == nullptr || index.column() < 1 || index.column() > 3) {
      return QIdentityProxyModel::data(index, role);
    }
    const QFileInfo info = files->fileInfo(mapToSource(index));
    switch (index.column()) {
      case 1:
        return info.isDir()
                   ? QString()
                   : qformat(Text::UiDialogFileSize,
                             formatGroupedNumber(static_cast<quint64>(info.size())).c_str());
      case 2:
        return info.isDir() ? qtext(Text::UiDialogFolderType)
                            : fileTypeOf(info.fileName()).typeName;
      default:
        return QLocale().toString(info.lastModified(), QLocale::ShortFormat);
    }
  }
};

}  // namespace

void useInterfaceLanguage(QFileDialog& dialog) {
  const bool desktopJapanese = QLocale::system().language() == QLocale::Japanese;
  // A Japanese desktop with an English interface compares true with false and goes on to the
  // switch.
  if (desktopJapanese == !uiEnglish) {
    return;  // the desktop's dialog speaks the interface's language
  }
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // The native dialog has to be turned off first, since a proxy model has no effect on it. The
  // dialog is the proxy's parent and deletes it.
  dialog.setProxyModel(new InterfaceColumns(&dialog));
}

QAbstractProxyModel* interfaceLanguageColumns(const QFileDialog& dialog) {
  return dialog.proxyModel();
}

}  // namespace qb::ui

// The file dialog in the interface's language: Qt's own dialog while the
// desktop speaks another language, with its columns in our texts and locale.
#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <filesystem>

#include "UiTestSupport.h"
#include "core/Language.h"
#include "support/ScratchDir.h"
#include "ui/FileDialogs.h"
#include "ui/Translations.h"

namespace qb {
namespace {

// Lists a scratch directory with one folder and one file, and reads the cells through the proxy
// that supplies the Japanese texts. The system language must not be Japanese, or the dialog would
// have no reason to leave the native one.
TEST(FileDialogs, InJapaneseTheColumnsSayFolderBytesAndJapaneseDates) {
  ASSERT_NE(QLocale::system().language(), QLocale::Japanese);  // the test's C locale
  test::ScratchDir dir;
  std::filesystem::create_directories(dir / "photos");
  test::writeFileBytes(dir / "report.txt", std::string(1234, 'x'));
  uiEnglish = false;
  ui::applyInterfaceLanguage(false);
  {
    // The inner block destroys this dialog before the language is switched back below.
    QFileDialog dialog(nullptr, QStringLiteral("Download File"),
                       QString::fromStdString(dir.path().string()));
    ui::useInterfaceLanguage(dialog);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    QAbstractProxyModel* columns = ui::interfaceLanguageColumns(dialog);
    ASSERT_NE(columns, nullptr);
    auto* files = qobject_cast<QFileSystemModel*>(columns->sourceModel());
    ASSERT_NE(files, nullptr);
    const QModelIndex root = files->index(QString::fromStdString(dir.path().string()));
    // QFileSystemModel reads a directory in the background, so the rows arrive later; 2 stands for
    // photos and report.txt.
    ASSERT_TRUE(test::waitUntil([&] { return files->rowCount(root) == 2; }));
    const auto cell = [&](const char* name, int column) {
      // The index is built in the source model and then mapped, so the text read is the proxy's
      // and not the model's own.
      const QModelIndex source =
          files->index(QString::fromStdString((dir / name).string())).siblingAtColumn(column);
      return columns->mapFromSource(source).data().toString().toStdString();
    };
    EXPECT_EQ(cell("photos", 2), "フォルダー");
    // The 1234 bytes written above appear in full with a thousands separator, not rounded to a
    // larger unit. A folder's size stays blank.
    EXPECT_EQ(cell("report.txt", 1), "1,234 バイト");
    EXPECT_EQ(cell("photos", 1), "");
    const QDateTime modified =
        QFileInfo(QString::fromStdString((dir / "report.txt").string())).lastModified();
    EXPECT_EQ(cell("report.txt", 3), QLocale(QLocale::Japanese, QLocale::Japan)
                                         .toString(modified, QLocale::ShortFormat)
                                         .toStdString());
    EXPECT_NE(cell("report.txt", 2), "");
  }
  // In the desktop's own language the desktop's dialog stays.
  uiEnglish = true;
  // Switching back also restores the application-wide state for later tests.
  ui::applyInterfaceLanguage(true);
  QFileDialog english(nullptr, QStringLiteral("Download File"));
  ui::useInterfaceLanguage(english);
  EXPECT_FALSE(english.testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(ui::interfaceLanguageColumns(english), nullptr);
}

}  // namespace
}  // namespace qb

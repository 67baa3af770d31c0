#include <gtest/gtest.h>

#include <QMimeData>
#include <QUrl>
#include <optional>
#include <string>
#include <vector>

#include "ShellFixtures.h"
#include "shell/FileGroupLayouts.h"
#include "shell/FileListMime.h"
#include "shell/QBDataObject.h"
#include "shell/QBMimeData.h"

namespace qb::shell {
namespace {

using com::QBDataObject;

const QString descriptorW =
    QStringLiteral("application/x-qt-windows-mime;value=\"FileGroupDescriptorW\"");
const QString descriptor =
    QStringLiteral("application/x-qt-windows-mime;value=\"FileGroupDescriptor\"");
const QString contents = QStringLiteral("application/x-qt-windows-mime;value=\"FileContents\"");

QByteArray bytesOf(const std::vector<std::uint8_t>& block) {
  return QByteArray(reinterpret_cast<const char*>(block.data()), block.size());
}

TEST(QBMimeData, OffersFileListsAndDescriptorsAndContentsOfASingleFile) {
  test::LocalFiles files;
  files.add("a b.txt", "alpha");
  files.add("資料.doc", "beta!");
  test::Released<QBDataObject> two{new QBDataObject(files.items)};
  test::Released<QBDataObject> one{new QBDataObject({files.items[0]})};
  QBMimeData both(*two.object);
  QBMimeData single(*one.object);

  const QStringList lists{"text/uri-list", "x-special/gnome-copied-files", descriptorW, descriptor};
  EXPECT_EQ(both.formats(), lists);
  EXPECT_FALSE(both.hasFormat(contents));
  EXPECT_TRUE(both.data(contents).isEmpty());
  EXPECT_EQ(single.formats(), lists + QStringList{contents});

  const QString first = QString::fromStdString(files.items[0]->fullPath());
  const QString second = QString::fromStdString(files.items[1]->fullPath());
  EXPECT_EQ(both.urls(), (QList<QUrl>{QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
  EXPECT_EQ(both.data("x-special/gnome-copied-files"),
            "copy\n" + QUrl::fromLocalFile(first).toEncoded() + "\n" +
                QUrl::fromLocalFile(second).toEncoded());
  EXPECT_EQ(both.data(descriptorW),
            bytesOf(com::buildFileGroupDescriptorW({{"a b.txt", 5}, {"資料.doc", 5}})));
  EXPECT_EQ(both.data(descriptor),
            bytesOf(com::buildFileGroupDescriptor({{"a b.txt", 5}, {"資料.doc", 5}})));
  EXPECT_EQ(single.data(contents), "alpha");
}

TEST(QBMimeData, WaitsForTheFilesOnlyWhenAReceiverFirstAsks) {
  test::LocalFiles files;
  MailFile& file = files.add("late.txt", "");
  test::Released<QBDataObject> data{new QBDataObject(files.items)};
  int waits = 0;
  QBMimeData mime(*data.object, [&] {
    ++waits;
    test::writeFileBytes(file.fullPath(), "downloaded");  // the download finishes meanwhile
    return true;
  });
  EXPECT_EQ(mime.formats().size(), 5);
  EXPECT_TRUE(mime.hasUrls());
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(mime.data(contents), "downloaded");
  EXPECT_EQ(mime.data(descriptorW), bytesOf(com::buildFileGroupDescriptorW({{"late.txt", 10}})));
  EXPECT_EQ(waits, 1);
}

TEST(QBMimeData, DeliversNothingWhenTheFilesNeverCome) {
  test::LocalFiles files;
  files.add("a.txt", "alpha");
  test::Released<QBDataObject> data{new QBDataObject(files.items)};
  int waits = 0;
  QBMimeData mime(*data.object, [&] {
    ++waits;
    return false;
  });
  EXPECT_TRUE(mime.data("text/uri-list").isEmpty());
  EXPECT_TRUE(mime.urls().isEmpty());
  EXPECT_TRUE(mime.data(contents).isEmpty());
  EXPECT_EQ(waits, 1);
}

struct IncomingCase {
  const char* label;
  void (*fill)(QMimeData&);
  std::optional<std::vector<std::string>> files;
};

void PrintTo(const IncomingCase& c, std::ostream* os) { *os << c.label; }

class IncomingFileLists : public testing::TestWithParam<IncomingCase> {};

TEST_P(IncomingFileLists, LocalFilesAreReadFromEitherForm) {
  QMimeData data;
  GetParam().fill(data);
  EXPECT_EQ(localFilesOf(data), GetParam().files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IncomingFileLists,
    testing::Values(
        IncomingCase{"uri_list",
                     [](QMimeData& d) {
                       d.setData("text/uri-list",
                                 "file:///tmp/a.txt\r\nfile:///tmp/%E8%B3%87%E6%96%99%20x.doc\r\n");
                     },
                     std::vector<std::string>{"/tmp/a.txt", "/tmp/資料 x.doc"}},
        IncomingCase{"copied_files",
                     [](QMimeData& d) {
                       d.setData("x-special/gnome-copied-files",
                                 "copy\nfile:///tmp/a.txt\nfile:///tmp/b.txt");
                     },
                     std::vector<std::string>{"/tmp/a.txt", "/tmp/b.txt"}},
        IncomingCase{"cut_files_are_only_read",
                     [](QMimeData& d) {
                       d.setData("x-special/gnome-copied-files", "cut\nfile:///tmp/a.txt\n");
                     },
                     std::vector<std::string>{"/tmp/a.txt"}},
        IncomingCase{"remote_and_local",
                     [](QMimeData& d) {
                       d.setData("text/uri-list", "http://example.org/x\r\nfile:///tmp/a.txt\r\n");
                     },
                     std::vector<std::string>{"/tmp/a.txt"}},
        IncomingCase{"remote_only",
                     [](QMimeData& d) { d.setData("text/uri-list", "http://example.org/x\r\n"); },
                     std::nullopt},
        IncomingCase{"text", [](QMimeData& d) { d.setText("file:///tmp/a.txt"); }, std::nullopt},
        IncomingCase{"empty_copied_files",
                     [](QMimeData& d) { d.setData("x-special/gnome-copied-files", "copy"); },
                     std::nullopt}),
    [](const testing::TestParamInfo<IncomingCase>& testCase) { return testCase.param.label; });

TEST(FileListMime, OwnListsReadBackAsTheSamePaths) {
  const std::vector<std::string> paths = {"/tmp/a b#1.txt", "/tmp/資料%20.doc", "/tmp/ｶﾅ?.txt"};
  QMimeData viaUris;
  viaUris.setData("text/uri-list", uriList(paths));
  EXPECT_EQ(localFilesOf(viaUris), paths);
  QMimeData viaCopied;
  viaCopied.setData("x-special/gnome-copied-files", gnomeCopiedFiles(paths));
  EXPECT_EQ(localFilesOf(viaCopied), paths);
}

}  // namespace
}  // namespace qb::shell

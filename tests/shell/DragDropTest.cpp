#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ShellFixtures.h"
#include "shell/FileListMime.h"
#include "shell/QBDataObject.h"
#include "shell/QBDropSource.h"
#include "shell/QBDropTarget.h"
#include "shell/QBMimeData.h"

namespace qb::shell {
namespace {

using namespace qb::com;

TEST(QBDropSource, EscapeOrBothButtonsCancelReleasingBothDrops) {
  struct Case {
    bool escape;
    std::uint32_t keys;
    HRESULT result;
  } cases[] = {
      {false, MK_LBUTTON, S_OK},
      {false, MK_RBUTTON, S_OK},
      {false, MK_LBUTTON | MK_SHIFT, S_OK},
      {true, MK_LBUTTON, DRAGDROP_S_CANCEL},
      {false, MK_LBUTTON | MK_RBUTTON, DRAGDROP_S_CANCEL},
      {false, 0, DRAGDROP_S_DROP},
      {false, MK_CONTROL, DRAGDROP_S_DROP},
      {true, 0, DRAGDROP_S_CANCEL},
  };
  test::Released<QBDropSource> source{new QBDropSource};
  for (const Case& c : cases) {
    EXPECT_EQ(source->QueryContinueDrag(c.escape, c.keys), c.result) << c.escape << " " << c.keys;
  }
}

// A drop target whose window records what it was asked to upload.
struct Window {
  std::vector<std::vector<std::string>> uploads;
  int refusals = 0;
  QBDropTarget target{[this](const QMimeData& data) {
    auto files = localFilesOf(data);
    if (!files) {
      ++refusals;
      return false;
    }
    uploads.push_back(*files);
    return true;
  }};
};

QMimeData* filesData(const std::vector<std::string>& paths) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const std::string& path : paths) {
    urls.append(QUrl::fromLocalFile(QString::fromStdString(path)));
  }
  data->setUrls(urls);
  return data;
}

QMimeData* textData() {
  auto* data = new QMimeData;
  data->setText("some words from an editor");
  return data;
}

TEST(QBDropTarget, AnyDragIsShownAsCopyButOnlyFilesAreTakenAtTheDrop) {
  Window window;
  std::unique_ptr<QMimeData> text(textData());
  std::unique_ptr<QMimeData> files(filesData({"/tmp/a.txt", "/tmp/b c.txt"}));
  std::uint32_t effect = 99;
  EXPECT_EQ(window.target.DragOver(0, {}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);  // nothing has entered yet

  for (std::uint32_t keys :
       {MK_LBUTTON, MK_LBUTTON | MK_SHIFT, MK_LBUTTON | MK_CONTROL | MK_SHIFT}) {
    effect = DROPEFFECT_MOVE;
    EXPECT_EQ(window.target.DragEnter(text.get(), keys, {1, 2}, &effect), S_OK);
    EXPECT_EQ(effect, DROPEFFECT_COPY) << keys;
    effect = DROPEFFECT_LINK;
    EXPECT_EQ(window.target.DragOver(keys, {3, 4}, &effect), S_OK);
    EXPECT_EQ(effect, DROPEFFECT_COPY) << keys;
  }
  EXPECT_EQ(window.target.DragLeave(), S_OK);
  EXPECT_TRUE(window.target.accepting());

  EXPECT_EQ(window.target.Drop(text.get(), 0, {}, &effect), E_UNEXPECTED);
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  EXPECT_EQ(window.refusals, 1);
  EXPECT_TRUE(window.uploads.empty());

  EXPECT_EQ(window.target.Drop(files.get(), 0, {}, &effect), S_OK);
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  ASSERT_EQ(window.uploads.size(), 1u);
  EXPECT_EQ(window.uploads[0], (std::vector<std::string>{"/tmp/a.txt", "/tmp/b c.txt"}));
}

TEST(QBDropTarget, QtDragEventsOnTheWindowAreAnsweredTheSameWay) {
  Window window;
  QWidget widget;
  window.target.attach(&widget);
  EXPECT_TRUE(widget.acceptDrops());
  std::unique_ptr<QMimeData> text(textData());
  std::unique_ptr<QMimeData> files(filesData({"/tmp/a.txt"}));

  QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction | Qt::CopyAction, files.get(), Qt::LeftButton,
                        Qt::ShiftModifier);
  enter.setDropAction(Qt::MoveAction);
  EXPECT_TRUE(window.target.eventFilter(&widget, &enter));
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);

  QDropEvent refused(QPointF(5, 5), Qt::CopyAction, text.get(), Qt::NoButton, Qt::NoModifier);
  EXPECT_TRUE(window.target.eventFilter(&widget, &refused));
  EXPECT_FALSE(refused.isAccepted());

  QDropEvent taken(QPointF(5, 5), Qt::MoveAction | Qt::CopyAction, files.get(), Qt::NoButton,
                   Qt::NoModifier);
  EXPECT_TRUE(window.target.eventFilter(&widget, &taken));
  EXPECT_TRUE(taken.isAccepted());
  EXPECT_EQ(taken.dropAction(), Qt::IgnoreAction);  // the source must not delete its files
  ASSERT_EQ(window.uploads.size(), 1u);
  EXPECT_EQ(window.uploads[0], std::vector<std::string>{"/tmp/a.txt"});
  EXPECT_EQ(window.refusals, 1);
}

TEST(QBDropTarget, DropLeavesTheSourceDataObjectWithItsReferences) {
  test::LocalFiles files;
  files.add("a.txt", "alpha");
  auto* data = new QBDataObject(files.items);
  {
    QBMimeData mime(*data);
    Window window;
    std::uint32_t effect = 0;
    EXPECT_EQ(window.target.Drop(&mime, 0, {}, &effect), S_OK);
    EXPECT_EQ(data->AddRef(), 3u);  // the creator's and the adapter's, plus this one
    data->Release();
  }
  EXPECT_EQ(data->Release(), 0u);
}

TEST(QBDropTarget, CountsReferencesButNeverFreesItself) {
  Window window;
  EXPECT_EQ(window.target.AddRef(), 2u);
  EXPECT_EQ(window.target.Release(), 1u);
  EXPECT_EQ(window.target.Release(), 0u);  // the window still owns it
  EXPECT_EQ(window.target.AddRef(), 1u);
}

}  // namespace
}  // namespace qb::shell

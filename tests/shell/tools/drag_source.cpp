// A stand-in for a file manager in the real-display check: a small window at
// a given place that starts a drag of one file when pressed, and that takes
// dropped files, printing each path and its first line.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace {

class DragSource : public QLabel {
 public:
  explicit DragSource(QString path) : QLabel(QStringLiteral("drag me")), path_(std::move(path)) {
    setAcceptDrops(true);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls()) {
      event->acceptProposedAction();
    }
  }
  void dropEvent(QDropEvent* event) override {
    // Reading the data is what makes the other side deliver it.
    for (const QUrl& url : event->mimeData()->urls()) {
      QFile file(url.toLocalFile());
      const QByteArray line = file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : "";
      fprintf(stdout, "received: %s: %s\n", qPrintable(url.toLocalFile()), line.constData());
    }
    fflush(stdout);
    event->acceptProposedAction();
  }
  void mousePressEvent(QMouseEvent*) override { pressed_ = true; }
  void mouseMoveEvent(QMouseEvent*) override {
    if (!pressed_) {
      return;
    }
    pressed_ = false;
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(path_)});
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction);
    fprintf(stdout, "drag ended: %d\n", static_cast<int>(action));
    fflush(stdout);
  }

 private:
  QString path_;
  bool pressed_ = false;
};

}  // namespace

// drag_source FILE X Y
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4) {
    fprintf(stderr, "usage: drag_source FILE X Y\n");
    return 2;
  }
  DragSource source(QString::fromLocal8Bit(argv[1]));
  source.setWindowTitle(QStringLiteral("drag source"));
  source.setAlignment(Qt::AlignCenter);
  source.resize(120, 120);
  source.move(atoi(argv[2]), atoi(argv[3]));
  source.show();
  return app.exec();
}

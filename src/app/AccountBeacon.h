// One window per account: the local socket a running window listens on for a second instance.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QWidget;

namespace qb {
class FolderDocument;
}

namespace qb::app {

// One window per account: the running window listens on a per-user local
// socket named after its account; a second instance for the same account
// finds it, asks it to come to the front and ends.
class AccountBeacon : public QObject {
  Q_OBJECT

 public:
  explicit AccountBeacon(QWidget* window);
  ~AccountBeacon() override;

  // Listens for the document's account (none for a document without one).
  void follow(const FolderDocument& document);

  // Whether another window shows the document's account; that window has
  // then been asked to come to the front.
  static bool isAccountOpenElsewhere(const FolderDocument& document);

 private:
  static QString socketPath(const FolderDocument& document);

  QWidget* window_;
  QLocalServer* server_ = nullptr;
  QString path_;
};

}  // namespace qb::app

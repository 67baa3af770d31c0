#include "app/AccountBeacon.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QWidget>

#include "core/Logger.h"
#include "folder/FolderDocument.h"
#include "ui/QtText.h"

namespace qb::app {
namespace {

constexpr int connectTimeoutMs = 1000;
const QByteArray raiseRequest = "raise\n";

}  // namespace

AccountBeacon::AccountBeacon(QWidget* window) : QObject(window), window_(window) {}

AccountBeacon::~AccountBeacon() = default;

QString AccountBeacon::socketPath(const FolderDocument& document) {
  // The window title's prefix names the account; the socket carries its hash
  // in the user's private runtime directory.
  const std::string prefix =
      std::string(textOf(Text::AppName)) + " - " + document.account.MailAddress;
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray::fromStdString(prefix), QCryptographicHash::Sha1).toHex();
  QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (directory.isEmpty()) {
    directory = QDir::tempPath();
  }
  return directory + QStringLiteral("/quillbox-") + QString::fromLatin1(hash.left(24));
}

bool AccountBeacon::isAccountOpenElsewhere(const FolderDocument& document) {
  if (document.account.MailAddress.empty()) {
    return false;
  }
  QLocalSocket socket;
  socket.connectToServer(socketPath(document));
  if (!socket.waitForConnected(connectTimeoutMs)) {
    return false;
  }
  socket.write(raiseRequest);
  socket.waitForBytesWritten(connectTimeoutMs);
  socket.disconnectFromServer();
  logText(LogLevel::Notice, textOf(Text::UiSameAccountFound));
  return true;
}

void AccountBeacon::follow(const FolderDocument& document) {
  const QString path = document.account.MailAddress.empty() ? QString() : socketPath(document);
  if (path == path_ && server_ != nullptr) {
    return;
  }
  delete server_;
  server_ = nullptr;
  path_ = path;
  if (path.isEmpty()) {
    return;
  }
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    // A socket left behind by an instance that ended abnormally; nobody
    // answers on it (the check ran before), so it can go.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
      logMessage(LogLevel::Warning, "Cannot listen for the same-account check on %s",
                 path.toUtf8().constData());
      return;
    }
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        if (peer->readAll().startsWith(raiseRequest.trimmed()) && window_->isVisible()) {
          window_->showNormal();
          window_->raise();
          window_->activateWindow();
        }
      });
    }
  });
}

}  // namespace qb::app

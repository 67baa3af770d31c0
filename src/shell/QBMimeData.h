// The data object in the desktop's MIME form, made only when a receiver asks.
#pragma once

#include <QMimeData>
#include <functional>
#include <optional>

namespace qb::com {
class QBDataObject;
}

namespace qb::shell {

// The data object as the desktop sees it: the local copies as text/uri-list
// and as a file manager's copied-files list, and the virtual-file formats
// under the names Qt gives the Windows formats (file contents only for a
// single file: a MIME format carries one block, not one per index).
// Everything is made when a receiver asks, so a drag can start before the
// files are there: the first request calls waitForFiles, which returns once
// every file is ready (true) or will never be (false: nothing is delivered).
class QBMimeData : public QMimeData {
  Q_OBJECT

 public:
  // Takes a reference of its own to data and gives it back when destroyed.
  explicit QBMimeData(com::QBDataObject& data, std::function<bool()> waitForFiles = {});
  ~QBMimeData() override;

  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  bool filesReady() const;
  QByteArray fileContents() const;

  com::QBDataObject* data_;
  std::function<bool()> waitForFiles_;
  mutable std::optional<bool> ready_;
};

}  // namespace qb::shell

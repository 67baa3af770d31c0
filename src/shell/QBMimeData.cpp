#include "shell/QBMimeData.h"

#include <vector>

#include "shell/ClipboardFormats.h"
#include "shell/FileGroupLayouts.h"
#include "shell/FileListMime.h"
#include "shell/QBDataObject.h"
#include "shell/QBStream.h"

namespace qb::shell {
namespace {

const QString& descriptorMime() {
  static const QString name = windowsFormatMime("FileGroupDescriptor");
  return name;
}

const QString& descriptorWMime() {
  static const QString name = windowsFormatMime("FileGroupDescriptorW");
  return name;
}

const QString& contentsMime() {
  static const QString name = windowsFormatMime("FileContents");
  return name;
}

QByteArray toByteArray(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

}  // namespace

QBMimeData::QBMimeData(com::QBDataObject& data, std::function<bool()> waitForFiles)
    : data_(&data), waitForFiles_(std::move(waitForFiles)) {
  data_->AddRef();
}

QBMimeData::~QBMimeData() { data_->Release(); }

QStringList QBMimeData::formats() const {
  QStringList names{QString::fromLatin1(uriListMime), QString::fromLatin1(gnomeCopiedFilesMime),
                    descriptorWMime(), descriptorMime()};
  if (data_->items().size() == 1) {
    names.append(contentsMime());
  }
  return names;
}

bool QBMimeData::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

bool QBMimeData::filesReady() const {
  if (!ready_) {
    ready_ = waitForFiles_ ? waitForFiles_() : true;
  }
  return *ready_;
}

QByteArray QBMimeData::fileContents() const {
  com::FORMATETC format{com::fileContentsFormat(), nullptr, com::DVASPECT_CONTENT, 0,
                        com::TYMED_ISTREAM};
  com::StorageMedium medium;
  if (data_->GetData(&format, &medium) != com::S_OK) {
    return {};
  }
  QByteArray contents;
  char block[65536];
  std::uint32_t got = 0;
  while (medium.stream->Read(block, sizeof block, &got) == com::S_OK && got > 0) {
    contents.append(block, got);
  }
  com::releaseStorageMedium(medium);
  return contents;
}

QVariant QBMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
  (void)type;  // every format is a byte block; QMimeData turns a URI list into URLs
  if (!hasFormat(mimeType) || !filesReady()) {
    return {};
  }
  if (mimeType == QLatin1String(uriListMime)) {
    return uriList(data_->localPaths());
  }
  if (mimeType == QLatin1String(gnomeCopiedFilesMime)) {
    return gnomeCopiedFiles(data_->localPaths());
  }
  if (mimeType == descriptorWMime()) {
    return toByteArray(com::buildFileGroupDescriptorW(data_->describedFiles()));
  }
  if (mimeType == descriptorMime()) {
    return toByteArray(com::buildFileGroupDescriptor(data_->describedFiles()));
  }
  return fileContents();
}

}  // namespace qb::shell

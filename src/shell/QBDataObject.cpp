#include "shell/QBDataObject.h"

#include <sys/stat.h>

#include <new>

#include "core/Logger.h"
#include "shell/ClipboardFormats.h"
#include "shell/QBStream.h"

namespace qb::com {

QBDataObject::QBDataObject(const std::vector<MailRef<MailBase>>& items) : items_(items) {
  logMessage(LogLevel::Debug2, "QBDataObject created");
}

QBDataObject::~QBDataObject() { logMessage(LogLevel::Debug2, "QBDataObject destroyed"); }

std::uint64_t QBDataObject::deliveredSize(const MailBase& item) {
  struct stat status {};
  if (!item.fullPath().empty() && ::stat(item.fullPath().c_str(), &status) == 0 &&
      S_ISREG(status.st_mode)) {
    return static_cast<std::uint64_t>(status.st_size);
  }
  return item.size;
}

std::vector<std::string> QBDataObject::localPaths() const {
  std::vector<std::string> paths;
  for (const MailRef<MailBase>& item : items_) {
    paths.push_back(item->fullPath());
  }
  return paths;
}

std::vector<DescribedFile> QBDataObject::describedFiles() const {
  std::vector<DescribedFile> files;
  for (const MailRef<MailBase>& item : items_) {
    files.push_back({item->fileName(), deliveredSize(*item)});
  }
  return files;
}

HRESULT QBDataObject::classify(const FORMATETC* format, Served& served) const {
  served = Served::Nothing;
  if ((format->dwAspect & DVASPECT_CONTENT) == 0) {
    return DV_E_DVASPECT;
  }
  if (format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) != 0) {
    served = Served::FileList;
  } else if (format->cfFormat == fileGroupDescriptorFormat() &&
             (format->tymed & TYMED_HGLOBAL) != 0) {
    served = Served::Descriptors;
  } else if (format->cfFormat == fileContentsFormat() && (format->tymed & TYMED_ISTREAM) != 0 &&
             format->lindex >= 0 && static_cast<size_t>(format->lindex) < items_.size()) {
    served = Served::Contents;
  }
  return S_OK;
}

HRESULT QBDataObject::GetData(const FORMATETC* format, StorageMedium* medium) {
  if (format == nullptr || medium == nullptr) {
    return E_INVALIDARG;
  }
  Served served;
  if (const HRESULT checked = classify(format, served); checked != S_OK) {
    return checked;
  }
  logMessage(LogLevel::Debug2, "GetData for format %d", format->cfFormat);
  *medium = StorageMedium{};
  switch (served) {
    case Served::FileList: {
      logMessage(LogLevel::Debug, "Sending HDROP format data");
      medium->global = buildFileDropList(localPaths());
      medium->tymed = TYMED_HGLOBAL;
      return S_OK;
    }
    case Served::Descriptors: {
      logMessage(LogLevel::Debug, "Sending FILEDESCRIPTOR format data");
      medium->global = buildFileGroupDescriptor(describedFiles());
      medium->tymed = TYMED_HGLOBAL;
      return S_OK;
    }
    case Served::Contents: {
      auto* stream = new (std::nothrow) QBStream(items_[format->lindex]->fullPath());
      if (stream == nullptr) {
        return E_OUTOFMEMORY;
      }
      logMessage(LogLevel::Debug, "Sending ISTREAM format data");
      medium->stream = stream;
      medium->tymed = TYMED_ISTREAM;
      return S_OK;
    }
    case Served::Nothing:
      break;
  }
  return DV_E_FORMATETC;
}

}  // namespace qb::com

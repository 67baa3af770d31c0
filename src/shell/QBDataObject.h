// The data object: stored files handed to another program as lists, descriptors and streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mail/MailItem.h"
#include "shell/ComTypes.h"
#include "shell/FileGroupLayouts.h"

namespace qb::com {

// Stored files handed to another program: their local copies as a file list,
// as file descriptors and as one stream per file. Holds a reference to every
// item, so the local copies stay while a receiver may still read them.
class QBDataObject : public ComObject {
 public:
  explicit QBDataObject(const std::vector<MailRef<MailBase>>& items);

  // The file list (CF_HDROP) and the descriptors in global memory, the
  // contents of item `lindex` as a stream. DV_E_FORMATETC for anything else.
  HRESULT GetData(const FORMATETC* format, StorageMedium* medium);

  const std::vector<MailRef<MailBase>>& items() const { return items_; }
  // What the file list and the descriptors are made of, in item order.
  std::vector<std::string> localPaths() const;
  std::vector<DescribedFile> describedFiles() const;

  // The descriptor size of an item: its local copy's size on disk, which is
  // what the stream delivers; the item's own size while there is no copy.
  static std::uint64_t deliveredSize(const MailBase& item);

 protected:
  ~QBDataObject() override;

 private:
  enum class Served { FileList, Descriptors, Contents, Nothing };
  // What a request asks for; S_OK with what is asked.
  HRESULT classify(const FORMATETC* format, Served& served) const;

  std::vector<MailRef<MailBase>> items_;
};

}  // namespace qb::com

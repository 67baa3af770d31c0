#include "net/FileSets.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/Logger.h"
#include "core/RandomText.h"
#include "core/Texts.h"
#include "mail/MailDate.h"
#include "mail/StoredFileWriter.h"

namespace qb {

std::string partName(const std::string& name, unsigned number, unsigned count) {
  const int width = std::max<int>(3, static_cast<int>(std::to_string(count).size()));
  std::string digits = std::to_string(number);
  digits.insert(0, static_cast<size_t>(std::max<int>(0, width - static_cast<int>(digits.size()))),
                '0');
  return name + "." + digits;
}

std::string newSetId() { return randomCharacters("0123456789abcdefghijklmnopqrstuvwxyz", 24); }

std::uint64_t partBytesWithin(std::uint64_t serverLimit, std::uint64_t overhead) {
  if (serverLimit == 0) {
    return defaultPartBytes;
  }
  // A deflated block may come out a little longer than it went in, and a
  // server counts its own Received lines: a margin of 1/256 and 8 KiB.
  const std::uint64_t margin = serverLimit / 256 + 8192;
  if (serverLimit <= overhead + margin) {
    return 0;
  }
  const std::uint64_t budget = serverLimit - overhead - margin;
  // 74 base64 characters and CR LF per line, 4 characters per 3 bytes.
  const std::uint64_t characters = budget / (storedFileLineLength + 2) * storedFileLineLength;
  const std::uint64_t bytes = characters / 4 * 3 / smallestPartBytes * smallestPartBytes;
  return bytes >= smallestPartBytes ? bytes : 0;
}

std::optional<std::uint64_t> choosePartUnit(std::uint64_t fileSize,
                                            const std::optional<std::uint64_t>& mailSize,
                                            std::uint64_t serverLimit, std::uint64_t fitting,
                                            const StoredFileSettings& settings) {
  // A compressed mail's size is known only once it is made: its plain
  // form's size stands for it.
  const std::uint64_t single =
      mailSize ? *mailSize
               : (fileSize + 2) / 3 * 4 / storedFileLineLength * (storedFileLineLength + 2);
  const bool tooLarge = serverLimit != 0 && single > serverLimit;
  if (!settings.fragmentation && !tooLarge) {
    return std::nullopt;
  }
  if (fitting == 0) {
    return 0;  // nothing fits: the caller refuses
  }
  std::uint64_t unit =
      settings.fragmentUnitMB != 0 ? std::uint64_t{settings.fragmentUnitMB} << 20 : fitting;
  if (serverLimit != 0) {
    unit = std::min(unit, fitting);
  }
  if (fileSize <= unit) {
    return std::nullopt;
  }
  return unit;
}

std::vector<std::string> storedUidls(const MailBase& item) {
  std::vector<std::string> uidls;
  const auto* file = dynamic_cast<const MailFile*>(&item);
  if (file != nullptr && !file->parts.empty()) {
    for (const StoredPart& part : file->parts) {
      if (!part.uidl.empty()) {
        uidls.push_back(part.uidl);
      }
    }
  } else if (!item.uidl.empty()) {
    uidls.push_back(item.uidl);
  }
  return uidls;
}

namespace {

MailRef<MailFile> joinedSet(std::vector<MailRef<MailFile>>& members) {
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return a->fragment->number < b->fragment->number;
  });
  const MailFile& first = *members.front();
  const FragmentOf& head = *first.fragment;
  auto whole = makeMail<MailFile>(first.directory());
  if (!head.wholeName.empty()) {
    whole->setEncodedFileName(head.wholeName);
  } else {
    whole->setEncodedFileName(first.encodedFileName());
  }
  whole->size = head.wholeSize;
  whole->lastUpdate = parseMailDate(head.wholeLastUpdate);
  whole->date = first.date;
  whole->setFrom(first.from());
  whole->uidl = first.uidl;
  whole->messageId = first.messageId;
  whole->setId = head.setId;
  whole->origin = first.origin;  // the parts of a set share it
  whole->wholeSha256 = head.sha256;
  bool complete = members.size() == head.count;
  std::uint64_t total = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const MailFile& part = *members[i];
    const FragmentOf& place = *part.fragment;
    complete = complete && place.number == i + 1 && place.count == head.count &&
               place.wholeSize == head.wholeSize && place.sha256 == head.sha256 &&
               place.wholeName == head.wholeName && part.sizeKnown();
    total += part.sizeKnown() ? part.size : 0;
    if (part.encrypted) {
      whole->cryptMethod = part.cryptMethod;
    }
    whole->encrypted = whole->encrypted || part.encrypted;
    whole->executable = whole->executable || part.executable;
    whole->signedFile = whole->signedFile || part.signedFile;
    whole->parts.push_back({part.uidl, part.messageId, part.size});
  }
  whole->incompleteSet = !complete || total != head.wholeSize;
  return whole;
}

}  // namespace

void joinFileSets(std::vector<MailRef<MailFile>>& files) {
  // A set is the parts of one identifier and one origin: anyone who read an
  // identifier (it is in every part's headers) can mail a part with it, and
  // such a part must neither complete nor spoil the folder's own set.
  using SetKey = std::pair<std::string, FileOrigin>;
  std::map<SetKey, std::vector<MailRef<MailFile>>> sets;
  std::set<std::string> ownIds;
  for (const auto& file : files) {
    if (file->fragment) {
      sets[{file->fragment->setId, file->origin}].push_back(file);
      if (file->origin == FileOrigin::Own) ownIds.insert(file->fragment->setId);
    }
  }
  if (sets.empty()) {
    return;
  }
  std::map<SetKey, MailRef<MailFile>> joined;
  for (auto& [key, members] : sets) {
    auto whole = joinedSet(members);
    if (key.second != FileOrigin::Own && ownIds.count(key.first) != 0) {
      // Other parts beside an own set of their identifier: someone else's.
      whole->origin = FileOrigin::Foreign;
    }
    joined[key] = std::move(whole);
  }
  std::vector<MailRef<MailFile>> result;
  for (auto& file : files) {
    if (!file->fragment) {
      result.push_back(std::move(file));
      continue;
    }
    auto found = joined.find({file->fragment->setId, file->origin});
    if (found != joined.end()) {
      result.push_back(std::move(found->second));
      joined.erase(found);
    }
  }
  files = std::move(result);
}

}  // namespace qb

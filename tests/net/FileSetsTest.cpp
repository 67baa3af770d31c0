// Sets of part mails: the part unit a server's limit allows, and joining a listing's parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/MailItem.h"
#include "mail/StoredFileWriter.h"
#include "net/FileSets.h"

namespace qb {
namespace {

// Checks how a stored file is split into part mails and how the parts in a listing become one row
// again. The first table feeds a file's size, its mail's size, the server's limit and the settings
// to choosePartUnit, with the largest fitting part worked out by partBytesWithin; a plain test
// then rebuilds a mail's size from that function's result. The second table hands lists made by
// part() and single() to joinFileSets and compares name, origin, completeness and UIDLs row by
// row. No server is involved: the mails are built in memory.
struct UnitCase {
  const char* name;
  std::uint64_t fileSize;
  std::optional<std::uint64_t> mailSize;  // of the file as one mail
  // Zero stands for a server that names no limit: the 2000 MiB file with 0 here still goes as one
  // mail.
  std::uint64_t serverLimit;
  bool fragmentation;
  // In MiB. Zero leaves the unit to the default, 10 MiB in the case that turns the setting on
  // without a limit.
  std::uint32_t unitMB;
  // There are three outcomes: nullopt for one whole mail, a size in bytes to split at, and a
  // present 0 when the limit leaves no room for a part. The optional keeps the first and the last
  // apart.
  std::optional<std::uint64_t> unit;  // expected
};

class PartUnit : public testing::TestWithParam<UnitCase> {};

constexpr std::uint64_t postfixDefault = 10240000;
// Typed as 64 bits so that a product such as 2800 * MiB, which is 2936012800, does not overflow an
// int.
constexpr std::uint64_t MiB = 1 << 20;

TEST_P(PartUnit, FollowsTheSettingsAndTheServersLimit) {
  const auto& c = GetParam();
  StoredFileSettings settings;
  settings.fragmentation = c.fragmentation;
  settings.fragmentUnitMB = c.unitMB;
  // The 2000 octets of headers must match those in fitsDefault, or the cases that expect that
  // value would compare two different part sizes.
  const std::uint64_t fitting = partBytesWithin(c.serverLimit, 2000);
  EXPECT_EQ(choosePartUnit(c.fileSize, c.mailSize, c.serverLimit, fitting, settings), c.unit);
}

// The largest part within Postfix's default limit, with 2000 octets of headers.
const std::uint64_t fitsDefault = partBytesWithin(postfixDefault, 2000);

// An unknown mail size does not hold up the choice: 20 MiB is 20971520 bytes, already past
// 10240000, so that file is split. A limit forces parts even with the setting off, and a 50 MiB
// unit is lowered to the part that fits. With the setting on, a 2 MiB file under a 3 MiB unit
// still goes as one mail.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartUnit,
    testing::Values(
        UnitCase{"SmallFileOneMail", 1000, 3000, postfixDefault, false, 0, std::nullopt},
        UnitCase{"PastTheLimitSplitsWithoutTheSetting", 200 * MiB, 290 * MiB, postfixDefault, false,
                 0, fitsDefault},
        UnitCase{"CompressedSizeUnknownCountsAsPlain", 20 * MiB, std::nullopt, postfixDefault,
                 false, 0, fitsDefault},
        UnitCase{"NoLimitNoSettingOneMail", 2000 * MiB, 2800 * MiB, 0, false, 0, std::nullopt},
        UnitCase{"SettingWithoutLimitUsesTenMB", 25 * MiB, 35 * MiB, 0, true, 0, 10 * MiB},
        UnitCase{"SettingWithItsOwnUnit", 25 * MiB, 35 * MiB, 0, true, 3, 3 * MiB},
        UnitCase{"FileWithinTheUnitOneMail", 2 * MiB, 3 * MiB, 0, true, 3, std::nullopt},
        UnitCase{"UnitPastTheLimitIsBroughtDown", 100 * MiB, 140 * MiB, postfixDefault, true, 50,
                 fitsDefault},
        UnitCase{"LimitTooSmallForAnyPart", 100 * MiB, 140 * MiB, 20000, false, 0, 0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PartBytes, APartMailStaysWithinTheLimit) {
  for (const std::uint64_t limit :
       {std::uint64_t{200000}, postfixDefault, std::uint64_t{1} << 30}) {
    const std::uint64_t bytes = partBytesWithin(limit, 5000);
    // A result below the smallest part would mean that the limit has no room for parts, and the
    // size check below would then prove nothing.
    ASSERT_GE(bytes, smallestPartBytes) << limit;
    // Base64 turns each started group of three bytes into four characters: 100 bytes give (100 +
    // 2) / 3 * 4 = 136.
    const std::uint64_t characters = (bytes + 2) / 3 * 4;
    // Each full line of characters costs two more octets for its line end.
    const std::uint64_t mail = 5000 + characters + characters / storedFileLineLength * 2;
    EXPECT_LE(mail, limit) << limit;
    EXPECT_GE(mail, limit * 9 / 10) << limit;  // and does not waste the room
  }
  // The number is padded to the digits of the count, but to three at least, so that names sort in
  // part order: 2 of 29 gives 002, 17 of 1200 gives 0017.
  EXPECT_EQ(partName("a.bin", 2, 29), "a.bin.002");
  EXPECT_EQ(partName("a.bin", 17, 1200), "a.bin.0017");
}

// One listed part mail of set `id`.
MailRef<MailFile> part(const std::string& id, unsigned number, unsigned count, std::uint64_t size,
                       const std::string& digest = std::string(64, 'a'),
                       std::uint64_t wholeSize = 30, FileOrigin origin = FileOrigin::Own) {
  auto file = makeMail<MailFile>("/nonexistent", "big.bin." + std::to_string(number));
  file->origin = origin;
  // Built from set and number, so a part listed twice carries the same UIDL twice, and the
  // expected rows can name parts as s-1 or s-2.
  file->uidl = id + "-" + std::to_string(number);
  file->size = size;
  // The size set above is the part's own; wholeSize is what the set's parts must add up to.
  file->fragment = FragmentOf{
      id, number, count, wholeSize, digest, "big.bin", "Fri, 18 Dec 2026 10:00:00 +0000"};
  return file;
}

struct JoinCase {
  const char* name;
  std::vector<MailRef<MailFile>> listed;
  // Expected rows: name, whether incomplete, UIDLs of its parts in order,
  // origin.
  std::vector<std::tuple<std::string, bool, std::vector<std::string>, FileOrigin>> rows;
};

class Join : public testing::TestWithParam<JoinCase> {};

TEST_P(Join, MakesOneRowPerSet) {
  // joinFileSets edits the list in place, so it gets a copy of the parameter's.
  auto files = GetParam().listed;
  joinFileSets(files);
  // Stops here on a mismatch, as the loop below uses one index for both lists.
  ASSERT_EQ(files.size(), GetParam().rows.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [name, incomplete, uidls, origin] = GetParam().rows[i];
    EXPECT_EQ(files[i]->fileName(), name) << i;
    EXPECT_EQ(files[i]->origin, origin) << i;
    EXPECT_EQ(files[i]->incompleteSet, incomplete) << i;
    EXPECT_EQ(storedUidls(*files[i]), uidls) << i;
    // A joined row shows the whole size its parts announce, not their sum: with one of three parts
    // missing they hold 20 bytes, yet the row says 30.
    if (!uidls.empty() && uidls.size() > 1) {
      EXPECT_EQ(files[i]->size, 30u);
    }
  }
}

// A stored file with no fragment, which joining has to leave as a row of its own.
MailRef<MailFile> single(const std::string& name) {
  auto file = makeMail<MailFile>("/nonexistent", name);
  file->uidl = "u-" + name;
  return file;
}

// Rows stand where the first part of each set was listed, so a stranger's part that comes first
// also gets the first row. A set is whole only if each number occurs once, the digests agree and
// the sizes add up: 15 + 15 makes 30, while 15 + 14 makes 29 and is marked incomplete. An
// incomplete row still names the UIDL of each part it holds, a repeated one included.
INSTANTIATE_TEST_SUITE_P(
    Cases, Join,
    testing::Values(
        JoinCase{"CompleteInAnyOrder",
                 {single("x"), part("s", 3, 3, 10), part("s", 1, 3, 10), part("s", 2, 3, 10)},
                 {{"x", false, {"u-x"}, FileOrigin::Own},
                  {"big.bin", false, {"s-1", "s-2", "s-3"}, FileOrigin::Own}}},
        JoinCase{"APartMissing",
                 {part("s", 1, 3, 10), part("s", 3, 3, 10)},
                 {{"big.bin", true, {"s-1", "s-3"}, FileOrigin::Own}}},
        JoinCase{"APartTwice",
                 {part("s", 1, 2, 15), part("s", 1, 2, 15), part("s", 2, 2, 15)},
                 {{"big.bin", true, {"s-1", "s-1", "s-2"}, FileOrigin::Own}}},
        JoinCase{"DigestsDisagree",
                 {part("s", 1, 2, 15), part("s", 2, 2, 15, std::string(64, 'b'))},
                 {{"big.bin", true, {"s-1", "s-2"}, FileOrigin::Own}}},
        JoinCase{"SizesDoNotAddUp",
                 {part("s", 1, 2, 15), part("s", 2, 2, 14)},
                 {{"big.bin", true, {"s-1", "s-2"}, FileOrigin::Own}}},
        // Someone else's set of the same name never mixes with ours.
        JoinCase{"AStrangersSetOfTheSameName",
                 {part("mine", 1, 2, 15), part("theirs", 1, 2, 15), part("mine", 2, 2, 15)},
                 {{"big.bin", false, {"mine-1", "mine-2"}, FileOrigin::Own},
                  {"big.bin", true, {"theirs-1"}, FileOrigin::Own}}},
        // A stranger who read our set identifier mails a part with it,
        // untagged or signed with another key: our set stays whole and our
        // own, the stranger's part lists apart as someone else's.
        JoinCase{"AStrangersUntaggedPartWithOurIdentifier",
                 {part("s", 1, 2, 15),
                  part("s", 2, 3, 10, std::string(64, 'a'), 30, FileOrigin::NotSigned),
                  part("s", 2, 2, 15)},
                 {{"big.bin", false, {"s-1", "s-2"}, FileOrigin::Own},
                  {"big.bin", true, {"s-2"}, FileOrigin::Foreign}}},
        JoinCase{"AStrangersSignedPartWithOurIdentifier",
                 {part("s", 1, 2, 15, std::string(64, 'a'), 30, FileOrigin::Foreign),
                  part("s", 1, 2, 15), part("s", 2, 2, 15)},
                 {{"big.bin", true, {"s-1"}, FileOrigin::Foreign},
                  {"big.bin", false, {"s-1", "s-2"}, FileOrigin::Own}}},
        // Without an own set the parts of one origin still join.
        JoinCase{"AnUnsignedSetWithoutAKey",
                 {part("s", 1, 2, 15, std::string(64, 'a'), 30, FileOrigin::NotSigned),
                  part("s", 2, 2, 15, std::string(64, 'a'), 30, FileOrigin::NotSigned)},
                 {{"big.bin", false, {"s-1", "s-2"}, FileOrigin::NotSigned}}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace qb

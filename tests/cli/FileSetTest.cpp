// Files stored as sets of part mails, through quillbox-cli, on the SMTP port
// held to Postfix's default message_size_limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/FileCliFixture.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;

class FileSetTest : public FileCommandsTest {
 protected:
  void makeLimitedDocument(std::vector<std::string> options) {
    options.push_back("SMTPPort=" + std::to_string(server_->smtpDefaultLimitPort()));
    makeDocument(options);
  }

  // The mailbox's mails as files.
  std::vector<fs::path> mailFiles() const {
    std::vector<fs::path> files;
    for (const char* sub : {"new", "cur"}) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(server_->maildir(user_) / sub, error)) {
        files.push_back(entry.path());
      }
    }
    return files;
  }

  // Every mail of the mailbox extracted on its own with `mail extract` into
  // `into`: the names it wrote, sorted.
  std::vector<std::string> extractEach(const fs::path& into) {
    fs::create_directories(into);
    std::vector<std::string> names;
    for (const fs::path& mail : mailFiles()) {
      const fs::path copy = dir_ / "saved.eml";
      fs::copy_file(mail, copy, fs::copy_options::overwrite_existing);
      const auto result = test::runCli(
          {"--lang", "en", "--folder", doc_, "mail", "extract", copy.string(), "-o", into.string()},
          {{"TMPDIR", temporary_.path().string()}});
      EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    for (const auto& entry : fs::directory_iterator(into)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The one listed file: name and size (as `file list --tsv` gives them).
  std::vector<std::string> onlyRow() {
    const auto list = file({"list", "--tsv"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    const auto rows = tsvRows(list.out);
    EXPECT_EQ(rows.size(), 1u) << list.out;
    return rows.empty() ? std::vector<std::string>{} : rows[0];
  }
};

// Whether the file holds exactly `parts` one after another (as cat joins them).
bool joinedEqual(const std::vector<fs::path>& parts, const fs::path& whole) {
  std::ifstream original(whole, std::ios::binary);
  std::vector<char> a(1 << 20);
  std::vector<char> b(1 << 20);
  for (const fs::path& part : parts) {
    std::ifstream in(part, std::ios::binary);
    while (in) {
      in.read(a.data(), static_cast<std::streamsize>(a.size()));
      const std::streamsize got = in.gcount();
      original.read(b.data(), got);
      if (original.gcount() != got || !std::equal(a.begin(), a.begin() + got, b.begin())) {
        return false;
      }
    }
  }
  return original.peek() == std::char_traits<char>::eof();
}

struct Form {
  const char* name;
  std::vector<std::string> options;
  bool compressible;
};

class SetForms : public FileSetTest, public testing::WithParamInterface<Form> {};

// Upload, listing, download, parts extracted alone, replace, rename and
// delete of a file in parts of 1 MB.
TEST_P(SetForms, ASetGoesThroughEveryCommandWhole) {
  makeLimitedDocument(GetParam().options);
  auto content = [&](std::size_t size, unsigned seed) {
    std::string bytes = test::randomBytes(size, seed);
    if (GetParam().compressible) {
      for (char& c : bytes) c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 3));
    }
    return bytes;
  };
  const std::string v1 = content(2600000, 1);
  const std::string path = source("big.bin", v1);
  auto result = file({"upload", path, "--fragment-mb", "1"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(server_->messageCount(user_), 3u);
  auto row = onlyRow();
  ASSERT_EQ(row.size(), 10u);
  EXPECT_EQ(row[0], "big.bin");
  EXPECT_EQ(row[1], "2600000");
  EXPECT_EQ(row[8], "no");

  // Each part is a stored file of its own; joined in name order they are the file.
  const auto names = extractEach(out_ / "parts");
  EXPECT_EQ(names, (std::vector<std::string>{"big.bin.001", "big.bin.002", "big.bin.003"}));
  EXPECT_TRUE(joinedEqual(
      {out_ / "parts/big.bin.001", out_ / "parts/big.bin.002", out_ / "parts/big.bin.003"}, path));

  result = file({"download", "big.bin", "-o", (out_ / "joined").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "joined"), v1);

  // A replacement in four parts: only its parts are left.
  const std::string v2 = content(3300000, 2);
  result = file({"upload", source("big.bin", v2), "--overwrite", "--fragment-mb", "1"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(server_->messageCount(user_), 4u);
  row = onlyRow();
  ASSERT_GE(row.size(), 2u);
  EXPECT_EQ(row[1], "3300000");

  // Without the option the renamed file fits one mail: the set gives way to it.
  result = file({"rename", "big.bin", "moved.bin"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(server_->messageCount(user_), 1u);
  EXPECT_EQ(onlyRow()[0], "moved.bin");
  result = file({"download", "moved.bin", "-o", (out_ / "moved").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "moved"), v2);

  ASSERT_EQ(file({"upload", source("moved.bin", v1), "--overwrite", "--fragment-mb", "1"}).exitCode,
            0);
  EXPECT_EQ(server_->messageCount(user_), 3u);
  result = file({"delete", "moved.bin"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(server_->messageCount(user_), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SetForms,
    testing::Values(Form{"Inline", {}, false},
                    Form{"AttachmentCompressedEncrypted",
                         {"SendAsAttachment=true", "CompressFile=true", "EncryptFile=true"},
                         true},
                    Form{"CompressedAes",
                         {"CompressFile=true", "EncryptFile=true", "EncryptionMethod=AES-256-GCM"},
                         true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(FileSetTest, AnIncompleteSetCanBeDeletedAndItsPartsSavedButNotDownloaded) {
  makeLimitedDocument({"Fragmentation=true", "FragmentUnit=1"});
  const std::string content = test::randomBytes(2600000, 3);
  ASSERT_EQ(file({"upload", source("big.bin", content)}).exitCode, 0);
  ASSERT_EQ(server_->messageCount(user_), 3u);
  for (const fs::path& mail : mailFiles()) {
    if (readFileBytes(mail).find("X-QB-Filename: big.bin.002") != std::string::npos) {
      fs::remove(mail);
    }
  }
  ASSERT_EQ(server_->messageCount(user_), 2u);

  const auto list = file({"list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_NE(list.out.find("big.bin (incomplete set)"), std::string::npos) << list.out;
  const auto row = onlyRow();
  ASSERT_EQ(row.size(), 10u);
  EXPECT_EQ(row[8], "yes");

  auto result = file({"download", "big.bin", "-o", (out_ / "joined").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("cannot be downloaded whole"), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(out_ / "joined"));

  // The listed UIDL is the first part's: saved as it is, it extracts alone.
  result = file({"save-mail", row[5], "-o", (out_ / "first.eml").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  result = test::runCli({"--lang", "en", "mail", "extract", (out_ / "first.eml").string(), "-o",
                         (out_ / "first").string()},
                        {{"TMPDIR", temporary_.path().string()}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFileBytes(out_ / "first"), content.substr(0, 1 << 20));

  result = file({"delete", "big.bin"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(server_->messageCount(user_), 0u);
}

TEST_F(FileSetTest, ASetWhoseJoinedBytesDifferFromItsDigestIsNotDownloaded) {
  makeLimitedDocument({"Fragmentation=true", "FragmentUnit=1"});
  const std::string content = test::randomBytes(2600000, 4);
  ASSERT_EQ(file({"upload", source("big.bin", content)}).exitCode, 0);
  // One base64 character of part 2 changed: every part still decodes, sizes
  // and headers agree, only the joined bytes are not the file's.
  bool changed = false;
  for (const fs::path& mail : mailFiles()) {
    std::string text = readFileBytes(mail);
    if (text.find("X-QB-Filename: big.bin.002") == std::string::npos) {
      continue;
    }
    const size_t body = text.find("\n\n");
    ASSERT_NE(body, std::string::npos);
    char& c = text[body + 2 + 10];
    c = c == 'A' ? 'B' : 'A';
    test::writeFileBytes(mail, text);
    changed = true;
  }
  ASSERT_TRUE(changed);
  const auto result = file({"download", "big.bin", "-o", (out_ / "joined").string()});
  EXPECT_EQ(result.exitCode, 1);
  // A part signed with the folder's key fails its own digest first; a set
  // of unsigned parts fails the whole file's.
  EXPECT_TRUE(result.err.find("differs from the file stored (SHA-256)") != std::string::npos ||
              result.err.find("not the ones its signature names") != std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(out_ / "joined"));
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

// Pseudo-random bytes written in pieces: a large file made quickly, never
// whole in memory.
void writeLargeFile(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::uint64_t done = 0; done < size;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const auto count = static_cast<std::streamsize>(
        std::min<std::uint64_t>(size - done, block.size() * sizeof(block[0])));
    out.write(reinterpret_cast<const char*>(block.data()), count);
    done += static_cast<std::uint64_t>(count);
  }
}

// 200 MiB with no setting at all: the server's limit alone puts it in
// parts, and every command keeps it whole.
TEST_F(FileSetTest, A200MiBFileIsStoredInPartsTheServerTakes) {
  makeLimitedDocument({});
  constexpr std::uint64_t size = std::uint64_t{200} << 20;
  const fs::path v1 = dir_ / "v1" / "huge.bin";
  const fs::path v2 = dir_ / "v2" / "huge.bin";
  fs::create_directories(v1.parent_path());
  fs::create_directories(v2.parent_path());
  writeLargeFile(v1, size, 1);
  writeLargeFile(v2, size - 12345, 2);

  auto result = file({"upload", v1.string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::size_t parts = server_->messageCount(user_);
  EXPECT_GT(parts, 20u);
  for (const fs::path& mail : mailFiles()) {
    EXPECT_LE(fs::file_size(mail), test::MailServer::smtpDefaultLimit);
  }
  auto row = onlyRow();
  ASSERT_GE(row.size(), 2u);
  EXPECT_EQ(row[1], std::to_string(size));
  result = file({"download", "huge.bin", "-o", (out_ / "back").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(joinedEqual({out_ / "back"}, v1));
  fs::remove(out_ / "back");

  // The replacement's parts are all in before the old ones go; then only they are left.
  result = file({"upload", v2.string(), "--overwrite"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(server_->messageCount(user_), parts);
  row = onlyRow();
  ASSERT_GE(row.size(), 2u);
  EXPECT_EQ(row[1], std::to_string(size - 12345));

  result = file({"rename", "huge.bin", "renamed.bin"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(server_->messageCount(user_), parts);
  EXPECT_EQ(onlyRow()[0], "renamed.bin");

  // Each part extracts alone; `cat renamed.bin.0*` is the file.
  const auto names = extractEach(out_ / "parts");
  ASSERT_EQ(names.size(), parts);
  std::vector<fs::path> paths;
  for (const std::string& name : names) {
    EXPECT_EQ(name.substr(0, 13), "renamed.bin.0") << name;
    paths.push_back(out_ / "parts" / name);
  }
  EXPECT_TRUE(joinedEqual(paths, v2));
  fs::remove_all(out_ / "parts");

  result = file({"delete", "renamed.bin"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(server_->messageCount(user_), 0u);
}

}  // namespace
}  // namespace qb

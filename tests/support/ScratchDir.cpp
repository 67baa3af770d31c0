#include "support/ScratchDir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qb::test {
namespace {

// No test reads or writes the configuration directory of the user who runs
// it (the folder key copies live there): each test process, and the
// programs it starts, get a fresh one.
class OwnConfigurationDirectory {
 public:
  OwnConfigurationDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qbconfig-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
    }
  }
  ~OwnConfigurationDirectory() {
    std::error_code ignored;
    if (!path_.empty()) {
      std::filesystem::remove_all(path_, ignored);
    }
  }
  OwnConfigurationDirectory(const OwnConfigurationDirectory&) = delete;
  OwnConfigurationDirectory& operator=(const OwnConfigurationDirectory&) = delete;

 private:
  std::string path_;
};

const OwnConfigurationDirectory ownConfigurationDirectory;

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qbtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path testDataPath(const std::string& name) {
  return std::filesystem::path(QB_TEST_DATA_DIR) / name;
}

}  // namespace qb::test

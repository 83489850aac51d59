/*
 * Checks how a picked file becomes a bridge reply: its content and name when it can be read, an
 * error code when it cannot. The table rows write bytes into a temporary directory and hand the
 * path to Read, which wraps it in a GFile for ReadConfigSelection. The later cases use the same
 * fixture for links, directories, a remote URI, a file that reports no size and a name that is not
 * UTF-8. The last test touches no file and counts the answers of a picker closed twice.
 */
#include "desktop/config_picker.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "desktop/channel_values.h"

namespace lumitrove::desktop {
namespace {

namespace fs = std::filesystem;

struct FileCase {
  std::string name;
  std::string content;        // written to <name>.conf
  std::string code;           // empty: read
  std::string expected = "";  // the content answered when read
};

class ReadConfigSelectionTest : public ::testing::TestWithParam<FileCase> {
 protected:
  // The process id keeps test programs running at the same time apart. Tests within one process
  // share the path, so each must remove it before the next starts.
  ReadConfigSelectionTest()
      : dir_(fs::temp_directory_path() / ("picker-test-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~ReadConfigSelectionTest() override { fs::remove_all(dir_); }

  BridgeReply Read(const fs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    BridgeReply reply = ReadConfigSelection(file);
    g_object_unref(file);
    return reply;
  }

  fs::path dir_;
};

TEST_P(ReadConfigSelectionTest, AnswersItsRow) {
  fs::path path = dir_ / (GetParam().name + ".conf");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Read opens it.
  std::ofstream(path, std::ios::binary) << GetParam().content;
  BridgeReply reply = Read(path);
  if (GetParam().code.empty()) {
    ASSERT_TRUE(reply.ok) << reply.code;
    EXPECT_EQ(reply.result, ui::Value(ui::ValueMap{{"content", GetParam().expected},
                                                   {"name", GetParam().name + ".conf"}}));
  } else {
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.code, GetParam().code);
  }
}

const std::string kBom = "\xEF\xBB\xBF";

// The limit counts raw bytes, byte order mark included: 3 + 524286 = 524289, one over 524288,
// although the text after the mark would fit. Rows holding NUL bytes give their length explicitly,
// since a plain literal would end at the first NUL. Each name is also a test name, so it must be
// alphanumeric and unique.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadConfigSelectionTest,
    ::testing::Values(
        FileCase{"Plain", "[Interface]\nAddress = 10.0.0.2/32\n", "",
                 "[Interface]\nAddress = 10.0.0.2/32\n"},
        FileCase{"Cyrillic", "# Домашний\n", "", "# Домашний\n"},
        FileCase{"ExactlyTheLimit", std::string(524288, 'a'), "", std::string(524288, 'a')},
        FileCase{"OneByteOver", std::string(524289, 'a'), "file_too_large"},
        FileCase{"OnlyABom", kBom, "", ""},
        FileCase{"BomAtTheLimitIsCountedToo", kBom + std::string(524286, 'a'), "file_too_large"},
        FileCase{"SecondBomStays", kBom + kBom + "x", "", kBom + "x"},
        FileCase{"Utf16", std::string("\xFF\xFE[\0I\0", 6), "file_encoding_invalid"},
        FileCase{"SingleByteCyrillic", "\xCF\xF0\xE8\xE2\xE5\xF2", "file_encoding_invalid"},
        FileCase{"NulByte", std::string("a\0b", 3), "file_encoding_invalid"},
        FileCase{"Empty", "", "", ""}),
    [](const auto& info) { return info.param.name; });

// A link answers with its own name but its target's content. GetParam has no value under TEST_F,
// so these tests cannot use it.
TEST_F(ReadConfigSelectionTest, ThroughALinkButNotDirectoriesMissingOrRemoteFiles) {
  fs::path target = dir_ / "target.conf";
  std::ofstream(target) << "x";
  fs::create_symlink(target, dir_ / "link.conf");
  BridgeReply linked = Read(dir_ / "link.conf");
  ASSERT_TRUE(linked.ok);
  EXPECT_EQ(linked.result, ui::Value(ui::ValueMap{{"content", "x"}, {"name", "link.conf"}}));

  EXPECT_EQ(Read(dir_).code, "file_read_failed");
  EXPECT_EQ(Read(dir_ / "missing.conf").code, "file_read_failed");
  fs::create_symlink(dir_ / "missing.conf", dir_ / "dangling.conf");
  EXPECT_EQ(Read(dir_ / "dangling.conf").code, "file_read_failed");
  fs::create_directories(dir_ / "dir.conf");
  BridgeReply dir = Read(dir_ / "dir.conf");
  EXPECT_EQ(dir.code, "file_read_failed");
  EXPECT_EQ(dir.message, "Не удалось прочитать выбранный файл.");

  // Creating a GFile from a URI does no I/O, so no network is needed.
  GFile* remote = g_file_new_for_uri("sftp://files.lumitrove.test/home.conf");
  BridgeReply r = ReadConfigSelection(remote);
  g_object_unref(remote);
  EXPECT_EQ(r.code, "local_file_required");
  EXPECT_EQ(r.message, "Сначала сохраните конфигурацию на этот компьютер.");
}

// The size a file reports is no promise about what a read returns: a file may grow after the
// size was looked at. /proc/kallsyms reports 0 bytes and holds megabytes.
TEST_F(ReadConfigSelectionTest, FileLargerThanItsReportedSizeIsRefused) {
  std::ifstream probe("/proc/kallsyms", std::ios::binary);
  // One byte beyond the limit is enough to prove the file too large. If the file cannot be opened,
  // gcount is 0 and the test is skipped.
  std::string head(kMaxConfigFileBytes + 1, '\0');
  probe.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (static_cast<size_t>(probe.gcount()) <= kMaxConfigFileBytes) {
    GTEST_SKIP() << "no readable /proc/kallsyms larger than the limit here";
  }
  // With a reported size of 0, a check of the size alone would accept this file; the refusal has
  // to come from counting the bytes read.
  ASSERT_EQ(fs::file_size("/proc/kallsyms"), 0u);
  EXPECT_EQ(Read("/proc/kallsyms").code, "file_too_large");
}

TEST_F(ReadConfigSelectionTest, NameThatIsNotUtf8CannotReachTheApplication) {
  fs::path path = dir_ / "\xE4\xEE\xEC.conf";  // a single-byte Cyrillic name
  std::ofstream(path) << "x";
  BridgeReply reply = Read(path);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.code, kResponseInvalidCode);
}

TEST(ConfigPickerTest, ClosingAnswersAnOpenPickerOnce) {
  ConfigPicker picker;
  std::vector<BridgeReply> answers;
  picker.reply = [&](BridgeReply r) { answers.push_back(std::move(r)); };
  CloseConfigPicker(picker);
  CloseConfigPicker(picker);
  // Stops here on a wrong count, because the lines below index the first answer.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].code, "native_host_closed");
  EXPECT_EQ(answers[0].message, "Приложение завершает работу.");
}

}  // namespace
}  // namespace lumitrove::desktop

#include "Fixture.h"

#include "Database.h"
#include "Payloads.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace vorn_test;

namespace {

void write_all(int fd, std::string const& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A payload is written in steps at its offset; bytes of a step that was never recorded (past the
// offset the next step starts at) are dropped, and a transfer's payloads go together.
TEST(Payloads, aFolderStoreWritesAtTheOffsetDropsUnrecordedBytesAndRemovesATransfer) {
  TempDir dir;
  vorn::detail::FolderPayloadStore store((dir.path / "blobs").string());
  fs::create_directories(dir.path / "blobs");
  {
    int fd = store.open_for_writing("t1", "folder/inner/a.bin", 0);
    write_all(fd, "0123456789");
    ::close(fd);
  }
  {
    // The step after "01234" was recorded, not the rest.
    int fd = store.open_for_writing("t1", "folder/inner/a.bin", 5);
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    write_all(fd, "ab");
    ::close(fd);
  }
  EXPECT_EQ(read_file(store.local_path("t1", "folder/inner/a.bin")), "01234ab");
  struct stat folder;
  ASSERT_EQ(::stat((dir.path / "blobs" / "t1" / "folder").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u) << "the payloads' folders are the user's alone";
  int reading = store.open_for_reading("t1", "folder/inner/a.bin");
  EXPECT_GE(reading, 0);
  ::close(reading);
  EXPECT_EQ(store.open_for_reading("t1", "missing.bin"), -1);
  EXPECT_TRUE(store.remove("t1"));
  EXPECT_FALSE(fs::exists(dir.path / "blobs" / "t1"));
  EXPECT_EQ(store.open_for_reading("t1", "folder/inner/a.bin"), -1);
}

TEST(Payloads, aStoreThatCannotBeWrittenAnswersServiceUnavailable) {
  TempDir dir;
  write_file(dir.path / "blobs", "a file where the folder should be");
  vorn::detail::FolderPayloadStore store((dir.path / "blobs").string());
  try {
    store.open_for_writing("t1", "a.bin", 0);
    FAIL() << "the write was not refused";
  } catch (vorn::detail::Failure const& failure) {
    EXPECT_EQ(failure.status, vorn::status::service_unavailable);
  }
}

}  // namespace

// RemoveWorkProducts on a real work directory: what goes, in which order, and what stays when a
// file survives.
#include "cleanup/work_products.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/held_files.h"
#include "cleanup/tests/deletion_calls.h"
#include "testing/scratch_directory.h"

namespace {

class RemoveWorkProductsTest : public ScratchTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(recorder_.AllInstalled());
    ASSERT_TRUE(IsDirectory(scratch_.Path()));
    work_dir_text_ = scratch_.Path() + L"TQ_0A1B2.tmp\\";
    ASSERT_TRUE(CreateDirectoryW(work_dir_text_.c_str(), nullptr));
    ASSERT_TRUE(work_dir_.Copy(work_dir_text_.c_str()));
  }
  void TearDown() override {
    recorder_.Stop();
    EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::wstring>{});
    ScratchTest::TearDown();
  }

  void Remove(const BoundedString<260>& archive_path, const BoundedString<260>& setup_path) {
    recorder_.Start();
    RemoveWorkProducts(archive_path, setup_path, work_dir_, holds_);
    recorder_.Stop();
  }

  // A file in the work directory, and its path in a bounded string.
  void MakeProduct(const wchar_t* name, BoundedString<260>& path) {
    ASSERT_TRUE(path.Copy((work_dir_text_ + name).c_str()));
    ASSERT_TRUE(MakeFile(path.Data()));
  }

  DeletionCallRecorder recorder_;
  std::wstring work_dir_text_;
  BoundedString<260> work_dir_;
  RunHolds holds_;
};

TEST_F(RemoveWorkProductsTest, DeletesTheArchiveTheSetupAndThenTheWorkDirectory) {
  BoundedString<260> archive_path;
  BoundedString<260> setup_path;
  MakeProduct(L"product.7z", archive_path);
  MakeProduct(L"setup.exe", setup_path);
  Remove(archive_path, setup_path);
  EXPECT_EQ(recorder_.Record().first_opens,
            (std::vector<std::wstring>{archive_path.Data(), setup_path.Data(), work_dir_text_}));
  EXPECT_TRUE(recorder_.Record().waits.empty());
  EXPECT_FALSE(PathExists(work_dir_text_));
}

// A run that stopped before setup was started still holds its files and, always, the work
// directory; neither hold may cost a deletion a single wait.
TEST_F(RemoveWorkProductsTest, LetsGoOfTheHoldsBeforeItDeletes) {
  BoundedString<260> archive_path;
  BoundedString<260> setup_path;
  MakeProduct(L"product.7z", archive_path);
  MakeProduct(L"setup.exe", setup_path);
  ASSERT_TRUE(HoldFile(archive_path.Data(), holds_.archive));
  ASSERT_TRUE(HoldFile(setup_path.Data(), holds_.setup));
  // As the work directory is held: listing access, no delete sharing.
  holds_.work_dir.Reset(CreateFileW(work_dir_text_.c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(holds_.work_dir);
  Remove(archive_path, setup_path);
  EXPECT_FALSE(holds_.archive);
  EXPECT_FALSE(holds_.setup);
  EXPECT_FALSE(holds_.work_dir);
  EXPECT_EQ(recorder_.Record().first_opens,
            (std::vector<std::wstring>{archive_path.Data(), setup_path.Data(), work_dir_text_}));
  EXPECT_TRUE(recorder_.Record().waits.empty());
  EXPECT_FALSE(PathExists(work_dir_text_));
}

TEST_F(RemoveWorkProductsTest, WithEmptyFilePathsDeletesOnlyTheWorkDirectory) {
  const BoundedString<260> nothing;
  Remove(nothing, nothing);
  EXPECT_EQ(recorder_.Record().first_opens, std::vector<std::wstring>{work_dir_text_});
  EXPECT_FALSE(PathExists(work_dir_text_));
}

TEST_F(RemoveWorkProductsTest, AFileThatSurvivesKeepsTheWorkDirectoryInPlace) {
  BoundedString<260> archive_path;
  BoundedString<260> setup_path;
  MakeProduct(L"product.7z", archive_path);
  MakeProduct(L"setup.exe", setup_path);
  // Held without delete sharing for the whole call: the setup and then the directory each spend
  // their 99 waits, which are skipped here.
  const HANDLE holder = CreateFileW(setup_path.Data(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  recorder_.Record().skip_waits = true;
  Remove(archive_path, setup_path);
  CloseHandle(holder);

  EXPECT_EQ(recorder_.Record().first_opens,
            (std::vector<std::wstring>{archive_path.Data(), setup_path.Data(), work_dir_text_}));
  EXPECT_EQ(recorder_.Record().waits.size(), 198u);
  EXPECT_FALSE(PathExists(archive_path.Data()));
  EXPECT_TRUE(PathExists(setup_path.Data()));
  EXPECT_TRUE(IsDirectory(work_dir_text_));
  EXPECT_TRUE(DeleteFileW(setup_path.Data()));
  EXPECT_TRUE(RemoveDirectoryW(work_dir_text_.c_str()));
}

}  // namespace

// The FDI callbacks on their own: what the open reaches, the read, write, seek and close results,
// the heap callbacks, and the notification handler's answer to each notification.
#include "unpack/cabinet_callbacks.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/poison.h"
#include "testing/scratch_directory.h"

namespace {

// Calls each callback directly, without the cabinet library, and checks both its answer and what
// it leaves on disk. The open callback takes its file from the global expanding session, so those
// tests install one first; the notification handler gets its session through the notification's pv
// instead. Handles from the open or from the handler are then passed to the read, write, seek and
// close callbacks, as the library would do. Files live in the fixture's scratch directory, and
// each test deletes what it made.
constexpr UINT kCountFailed = 0xFFFFFFFF;

// The C runtime's open flags as FDI passes them.
constexpr int kReadOnly = 0x0000;
// kReadOnly is zero and has no bit to test for: a plain read is one in which neither of the next
// two bits is set.
constexpr int kWriteOnly = 0x0001;
constexpr int kReadWrite = 0x0002;
constexpr int kCreate = 0x0100;
constexpr int kBinary = 0x8000;

// The callbacks' integer handles are plain Windows handles, so the tests can pass them to Windows
// functions and the other way round.
HANDLE AsHandle(INT_PTR hf) { return reinterpret_cast<HANDLE>(hf); }

// Probes by really writing one byte, so a handle that wrongly had write access would also change
// the file's content.
bool CanWrite(INT_PTR hf) {
  DWORD written_bytes = 0;
  return WriteFile(AsHandle(hf), "w", 1, &written_bytes, nullptr) != FALSE;
}

using CabinetCallbackTest = ScratchTest;

// Makes session the expanding session for the holder's lifetime, as ExpandCabinet does for the
// length of FDICopy.
class ExpandingSession {
 public:
  // Stores only the address, so the session must be declared before this holder and outlive it.
  explicit ExpandingSession(CabinetSession& session) { expanding_session = &session; }
  // Sets null instead of restoring an earlier session, so two holders must not overlap.
  ~ExpandingSession() { expanding_session = nullptr; }
  ExpandingSession(const ExpandingSession&) = delete;
  ExpandingSession& operator=(const ExpandingSession&) = delete;
};

// The library's name never decides what is opened: a name that converts to another folder (as a
// lone surrogate turned into U+FFFD would), another existing file, a name that is no path at all.
// Only a plain read of the session's cabinet opens; every flag that would write or create the
// file is refused and leaves it as it was.
TEST_F(CabinetCallbackTest, OpenReadsTheSessionsCabinetWhateverNameItIsGiven) {
  const std::wstring cabinet = scratch_.Join(L"K\u00e4se \u03a3 \u65e5.bin");
  // Its content differs from the cabinet's "0123", so the bytes read back tell which of the two
  // files was opened.
  const std::wstring decoy = scratch_.Join(L"decoy.bin");
  ASSERT_TRUE(WriteWholeFile(decoy, "decoy"));
  // The rows keep only c_str pointers, so both converted names must stay alive and unchanged until
  // the loop ends.
  const std::string decoy_name = ToUtf8(decoy);
  const std::string other_folder_name =
      ToUtf8(scratch_.Join(L"a\uFFFD\\K\u00e4se \u03a3 \u65e5.bin"));
  struct Row {
    const char* name;
    const char* given_name;
    int oflag;
    // Whether the cabinet is on disk before the call; opens is the expected answer.
    bool existed;
    bool opens;
  };
  const Row rows[] = {
      {"read-only, another file's name", decoy_name.c_str(), kReadOnly | kBinary, true, true},
      {"read-only, a name in another folder", other_folder_name.c_str(), kReadOnly, true, true},
      {"read-only, no path at all", "*", kReadOnly, true, true},
      {"read-only, cabinet missing", decoy_name.c_str(), kReadOnly, false, false},
      {"write-only refused", decoy_name.c_str(), kWriteOnly, true, false},
      {"read-write refused", decoy_name.c_str(), kReadWrite, true, false},
      {"read-write and write-only refused", decoy_name.c_str(), kReadWrite | kWriteOnly, true,
       false},
      {"create refused, nothing created", decoy_name.c_str(), kCreate | kWriteOnly, false, false},
      {"create refused, nothing replaced", decoy_name.c_str(), kCreate | kReadWrite, true, false},
  };
  CabinetSession session;
  session.cabinet_path = cabinet.c_str();
  const ExpandingSession expanding(session);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts afresh, since the previous one deleted the cabinet at its end.
    if (row.existed) ASSERT_TRUE(WriteWholeFile(cabinet, "0123"));
    const INT_PTR hf = CabinetOpen(const_cast<char*>(row.given_name), row.oflag, 0);
    ASSERT_EQ(hf != -1, row.opens);
    if (row.opens) {
      char content[8] = {};
      // Asks for 8 bytes of a 4-byte file: a short read gives the count and is no failure.
      EXPECT_EQ(CabinetRead(hf, content, sizeof(content)), 4u);
      EXPECT_EQ(std::string(content, 4), "0123");
      EXPECT_FALSE(CanWrite(hf));
      // Others may read the file while it is open, but not write it.
      constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
      // The probe shares everything, so only the sharing chosen by CabinetOpen can make either of
      // the two opens fail.
      const HANDLE reader = CreateFileW(cabinet.c_str(), GENERIC_READ, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_NE(reader, INVALID_HANDLE_VALUE);
      if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
      // Overwrites the last error, so the sharing violation checked below must come from this
      // open.
      SetLastError(kPoison);
      const HANDLE writer = CreateFileW(cabinet.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
      EXPECT_EQ(CabinetClose(hf), 0);
    }
    // Where no cabinet existed, nullopt demands that there is still none, which catches a refused
    // create that made the file anyway.
    EXPECT_EQ(ReadWholeFile(cabinet),
              row.existed ? std::optional<std::string>("0123") : std::nullopt);
    EXPECT_EQ(ReadWholeFile(decoy), std::optional<std::string>("decoy"));
    // The result is not checked, because some rows leave no cabinet to delete.
    DeleteTestFile(cabinet);
  }
  EXPECT_TRUE(DeleteTestFile(decoy));
}

TEST_F(CabinetCallbackTest, OpenWithoutAnExpandingSessionFails) {
  const std::wstring path = scratch_.Join(L"data.bin");
  ASSERT_TRUE(WriteWholeFile(path, "0123"));
  const std::string utf8_path = ToUtf8(path);
  // A session left behind by an earlier test would make the open succeed. The name given is that
  // of a real file, so the missing session is the only reason left for the failure.
  ASSERT_EQ(expanding_session, nullptr);
  EXPECT_EQ(CabinetOpen(const_cast<char*>(utf8_path.c_str()), kReadOnly, 0), -1);
  EXPECT_TRUE(DeleteTestFile(path));
}

TEST_F(CabinetCallbackTest, ReadWriteSeekAndCloseReportFailureAsTheLibraryExpects) {
  const std::wstring path = scratch_.Join(L"data.bin");
  ASSERT_TRUE(WriteWholeFile(path, "0123456789"));
  CabinetSession session;
  session.cabinet_path = path.c_str();
  const ExpandingSession expanding(session);
  const INT_PTR reader = CabinetOpen(const_cast<char*>("data.bin"), kReadOnly, 0);
  ASSERT_NE(reader, -1);
  char buffer[16] = {};
  EXPECT_EQ(CabinetRead(reader, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Four bytes were read, so two further on is 6; three before the end of ten is 7, which leaves
  // three bytes for the next read.
  EXPECT_EQ(CabinetSeek(reader, 2, 1), 6);   // SEEK_CUR
  EXPECT_EQ(CabinetSeek(reader, -3, 2), 7);  // SEEK_END
  EXPECT_EQ(CabinetRead(reader, buffer, 16), 3u);
  EXPECT_EQ(CabinetRead(reader, buffer, 16), 0u);  // at the end
  EXPECT_EQ(CabinetSeek(reader, 1, 0), 1);         // SEEK_SET
  // A position before the start of the file is refused, and the failure value is -1 as a LONG.
  EXPECT_EQ(CabinetSeek(reader, -5, 0), static_cast<LONG>(INVALID_SET_FILE_POINTER));
  // A failed transfer gives all ones, which keeps it apart from the 0 that a read gives at the end
  // of the file.
  EXPECT_EQ(CabinetWrite(reader, buffer, 1), kCountFailed);  // no write access
  // Must come before the next open, which shares with nobody and would fail while this handle is
  // held.
  EXPECT_EQ(CabinetClose(reader), 0);

  // The library writes only through the handles the notification hands out, write-only ones.
  const INT_PTR writer = reinterpret_cast<INT_PTR>(CreateFileW(
      path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_NE(writer, -1);
  EXPECT_EQ(CabinetWrite(writer, const_cast<char*>("ab"), 2), 2u);
  EXPECT_EQ(CabinetRead(writer, buffer, 1), kCountFailed);  // no read access
  EXPECT_EQ(CabinetClose(writer), 0);
  // OPEN_EXISTING does not truncate, so the two bytes written replace "01" and the other eight
  // stay.
  EXPECT_EQ(ReadWholeFile(path), std::optional<std::string>("ab23456789"));

  // Closing a handle that is no longer open.
  EXPECT_EQ(CabinetClose(writer), -1);
  EXPECT_TRUE(DeleteTestFile(path));
}

TEST(CabinetHeapCallbackTest, AllocatesFromTheProcessHeap) {
  void* block = CabinetAlloc(1000);
  ASSERT_NE(block, nullptr);
  // HeapSize gives the size asked for, not a rounded one.
  EXPECT_EQ(HeapSize(GetProcessHeap(), 0, block), 1000u);
  CabinetFree(block);
}

// Carries the session in pv, where the handler looks for it; the other fields are zero until a
// test fills those its notification needs.
FDINOTIFICATION NotificationFor(CabinetSession& session) {
  FDINOTIFICATION notification = {};
  notification.pv = &session;
  return notification;
}

TEST_F(CabinetCallbackTest, NotificationsOtherThanTheFirstFileGoOnOrStop) {
  struct Row {
    const char* name;
    // An int rather than the enumeration, so that rows can hold values the library does not
    // define, such as 6 and 100.
    int type;
    INT_PTR result;
  };
  const Row rows[] = {
      {"cabinet info", fdintCABINET_INFO, 0},
      {"partial file", fdintPARTIAL_FILE, -1},
      {"next cabinet", fdintNEXT_CABINET, -1},
      {"enumerate", fdintENUMERATE, 0},
      {"unknown 6", 6, -1},
      {"unknown 100", 100, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CabinetSession session;
    const std::wstring destination = scratch_.Join(L"setup.exe");
    session.destination_path = destination.c_str();
    FDINOTIFICATION notification = NotificationFor(session);
    // 0 lets the library go on and -1 stops it, also for a notification the handler does not know.
    EXPECT_EQ(CabinetNotify(static_cast<FDINOTIFICATIONTYPE>(row.type), &notification), row.result);
    EXPECT_FALSE(session.file.IsOpen());
    EXPECT_FALSE(session.completed);
    // The destination is set in each row, so an empty directory shows that these notifications
    // create nothing.
    EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::wstring>{});
  }
}

TEST_F(CabinetCallbackTest, FirstFileIsCreatedWrittenThroughADuplicateAndFinished) {
  const std::wstring destination = scratch_.Join(L"setup.exe");
  CabinetSession session;
  session.destination_path = destination.c_str();
  FDINOTIFICATION notification = NotificationFor(session);
  // The name inside the cabinet has no say in where the file goes: the listing at the end holds
  // only "setup.exe".
  notification.psz1 = const_cast<char*>("inner name.dat");
  // The announced size; it equals the five bytes written below, which is what makes the file count
  // as completed.
  notification.cb = 5;
  const INT_PTR hf = CabinetNotify(fdintCOPY_FILE, &notification);
  ASSERT_NE(hf, -1);
  ASSERT_TRUE(session.file.IsOpen());
  // The library gets a handle of its own, so closing that one leaves the session's open.
  EXPECT_NE(AsHandle(hf), session.file.Handle());
  EXPECT_EQ(CabinetWrite(hf, const_cast<char*>("12345"), 5), 5u);
  notification.hf = hf;
  // The answer is -1 even for a finished file, because nothing after the first is wanted. Success
  // therefore shows only in completed, not in the answer.
  EXPECT_EQ(CabinetNotify(fdintCLOSE_FILE_INFO, &notification), -1);
  EXPECT_TRUE(session.completed);
  SetLastError(kPoison);
  EXPECT_FALSE(CloseHandle(AsHandle(hf)));  // the handler closed the library's handle
  EXPECT_TRUE(session.file.IsOpen());

  // A library that goes on after the first file has its next file skipped.
  notification.psz1 = const_cast<char*>("second.dat");
  notification.cb = 3;
  notification.hf = 0;
  // For a file to be copied, 0 means skip it, whereas -1 would abort.
  EXPECT_EQ(CabinetNotify(fdintCOPY_FILE, &notification), 0);
  // The session still holds the file for writing, so it lets go before the file is read back and
  // deleted.
  session.file.Close();
  EXPECT_EQ(ReadWholeFile(destination), std::optional<std::string>("12345"));
  EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::wstring>{L"setup.exe"});
  EXPECT_TRUE(DeleteTestFile(destination));
}

// Five of ten announced bytes arrive. The handler answers -1 just as for a whole file, and only
// completed tells the two apart.
TEST_F(CabinetCallbackTest, FirstFileShortOfItsAnnouncedSizeIsNotFinished) {
  const std::wstring destination = scratch_.Join(L"setup.exe");
  CabinetSession session;
  session.destination_path = destination.c_str();
  FDINOTIFICATION notification = NotificationFor(session);
  notification.cb = 10;
  const INT_PTR hf = CabinetNotify(fdintCOPY_FILE, &notification);
  ASSERT_NE(hf, -1);
  EXPECT_EQ(CabinetWrite(hf, const_cast<char*>("12345"), 5), 5u);
  notification.hf = hf;
  EXPECT_EQ(CabinetNotify(fdintCLOSE_FILE_INFO, &notification), -1);
  EXPECT_FALSE(session.completed);
  EXPECT_FALSE(CloseHandle(AsHandle(hf)));  // closed all the same
  // The handler neither closes nor deletes the short file; that is left to whoever owns the
  // session, here the test.
  EXPECT_TRUE(session.file.IsOpen());
  session.file.Close();
  EXPECT_TRUE(DeleteTestFile(destination));
}

TEST_F(CabinetCallbackTest, DestinationThatCannotBeCreatedStopsTheLibrary) {
  // The folder "missing" is never made, so creating the file in it must fail.
  const std::wstring destination = scratch_.Join(L"missing\\setup.exe");
  CabinetSession session;
  session.destination_path = destination.c_str();
  FDINOTIFICATION notification = NotificationFor(session);
  notification.cb = 10;
  // The answer must be -1 and not 0, which would only skip the file and let the library go on.
  EXPECT_EQ(CabinetNotify(fdintCOPY_FILE, &notification), -1);
  EXPECT_FALSE(session.file.IsOpen());
  EXPECT_FALSE(session.completed);
}

}  // namespace

// The owner's contract: one close per value held, never a close of the empty value, Release
// without a close, and the thread's last error kept across every close.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/owner.h"

namespace {

// Values of the recording owner; -1 is its one empty value.
constexpr int kEmpty = -1;

// Every value closed, in order. A close sets its own last error, as a failing CloseHandle would.
std::vector<int> g_closed;
constexpr DWORD kErrorOfClose = ERROR_INVALID_HANDLE;

struct RecordingTraits {
  using Value = int;
  static Value Empty() { return kEmpty; }
  static void Close(Value value) {
    g_closed.push_back(value);
    SetLastError(kErrorOfClose);
  }
};
using RecordingOwner = Owner<RecordingTraits>;

struct ContractCase {
  const char* name;
  int initial;
  void (*act)(RecordingOwner&);
  std::vector<int> closed_by_act;  // closes before the owner goes
  std::vector<int> closed_in_all;  // closes once it has gone
  int held_after_act;
};

TEST(OwnerTest, ClosesEachValueOnceAndKeepsTheLastError) {
  const std::vector<ContractCase> cases = {
      {"empty owner closes nothing", kEmpty, [](RecordingOwner&) {}, {}, {}, kEmpty},
      {"held value closed when the owner goes", 7, [](RecordingOwner&) {}, {}, {7}, 7},
      {"reset closes, a second reset does not close again",
       7,
       [](RecordingOwner& owner) {
         owner.Reset();
         owner.Reset();
       },
       {7},
       {7},
       kEmpty},
      {"reset to a new value closes the old one only",
       7,
       [](RecordingOwner& owner) { owner.Reset(8); },
       {7},
       {7, 8},
       8},
      {"reset of an empty owner to a value closes nothing",
       kEmpty,
       [](RecordingOwner& owner) { owner.Reset(8); },
       {},
       {8},
       8},
      {"release gives the value up without a close",
       7,
       [](RecordingOwner& owner) { EXPECT_EQ(owner.Release(), 7); },
       {},
       {},
       kEmpty},
      {"release of an empty owner gives the empty value",
       kEmpty,
       [](RecordingOwner& owner) { EXPECT_EQ(owner.Release(), kEmpty); },
       {},
       {},
       kEmpty},
  };
  for (const ContractCase& row : cases) {
    SCOPED_TRACE(row.name);
    g_closed.clear();
    {
      RecordingOwner owner(row.initial);
      SetLastError(0xDEADBEEF);
      row.act(owner);
      EXPECT_EQ(GetLastError(), 0xDEADBEEFu);
      EXPECT_EQ(g_closed, row.closed_by_act);
      EXPECT_EQ(owner.Get(), row.held_after_act);
      EXPECT_EQ(static_cast<bool>(owner), row.held_after_act != kEmpty);
      SetLastError(0xFEEDFACE);
    }
    EXPECT_EQ(GetLastError(), 0xFEEDFACEu);
    EXPECT_EQ(g_closed, row.closed_in_all);
  }
}

TEST(OwnerTest, DefaultOwnerHoldsTheEmptyValue) {
  const RecordingOwner owner;
  EXPECT_EQ(owner.Get(), kEmpty);
  EXPECT_FALSE(owner);
}

// The two handle owners differ only in their empty value; a real handle is closed by either.
TEST(OwnerTest, HandleOwnersNameOneEmptyValueEach) {
  EXPECT_FALSE(ObjectHandle(nullptr));
  EXPECT_FALSE(FileHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(ObjectHandle());
  EXPECT_FALSE(FileHandle());
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    ObjectHandle owner(event);
    EXPECT_TRUE(owner);
    SetLastError(0xDEADBEEF);
    owner.Reset();
    EXPECT_EQ(GetLastError(), 0xDEADBEEFu);
  }
  // The owner closed the event: the handle no longer names an object.
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(event, &flags));
}

}  // namespace

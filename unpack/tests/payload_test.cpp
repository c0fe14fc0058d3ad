// Tests of payload selection and unpacking: the collector's name rules, the enumeration of one
// resource type, and UnpackPayload against resource modules that carry payload layouts.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdint.h>
#include <string>
#include <vector>

#include "base/run_outcome.h"
#include "text/bounded_string.h"
#include "unpack/payload.h"
#include "unpack/payload_collector.h"
#include "unpack/resource_blob.h"
#include "unpack/resource_visitor.h"
#include "testing/exact_length_folder.h"
#include "testing/import_hook.h"
#include "testing/poison.h"
#include "testing/program_directory.h"
#include "testing/resource_module.h"
#include "testing/scratch_directory.h"

namespace {

// An ordinary work directory: one level below the scratch folder, "dddd\".
constexpr size_t kOrdinaryLevelUnits = 5;

// A fixture module from beside the test program.
std::wstring FixtureModulePath(const wchar_t* module_name) {
  // Rows give the module's bare name; the extension is added here.
  return BesideProgram(std::wstring(module_name) + L".dll");
}

// A resource's bytes, read with the plain resource calls.
std::string ResourceBytes(HMODULE module, const wchar_t* type, const wchar_t* name) {
  // FindResourceW takes the name before the type, the reverse of this helper's own order.
  const HRSRC resource = FindResourceW(module, name, type);
  // The marker lets a comparison fail with a readable text. It differs from the marker of
  // FileBytes, so a missing resource and a missing file cannot pass for equal content.
  if (resource == nullptr) return "<no such resource>";
  const void* data = LockResource(LoadResource(module, resource));
  // The locked data lies inside the loaded module, so it is copied into the string, which may then
  // outlive the module. Resource memory obtained this way needs no release.
  return std::string(static_cast<const char*>(data), SizeofResource(module, resource));
}

// ---------------------------------------------------------------------------------------------
// PayloadCollector::Visit

struct VisitRow {
  const char* name;
  // The names of each payload type in enumeration order; a new collector for every type, and
  // the visits end at the first false, as in UnpackPayload.
  std::vector<std::vector<std::wstring>> types;
  // The answer of the last visit that was made, which is not the last name in the row when an
  // earlier one was refused.
  bool last_result;
  uint32_t error;
  // What is recorded at the end, even if a later visit was refused: a stray or second name must
  // not wipe out the archive found before it.
  std::wstring archive_name;
  int archive_visit;  // index of the visit whose blob was recorded as the archive; -1: none
  std::wstring setup_name;
  int setup_visit;
};

// The table covers the prefix rule, the case rule, the limit of one name per role and the length
// limit, each with its own error. The row with the long s matters because Unicode case rules map
// U+017F to S: a comparison that folds more than ASCII letters would take that name for an
// archive.
TEST(PayloadCollectorTest, NamesChooseTheRole) {
  // The prefix has 6 units, so 253 more make 259, the longest name that fits a BoundedString<260>
  // with its null. One more makes 260 and is refused; for setup, 5 and 255 give the same 260.
  const std::wstring archive_259 = L"SORREL" + std::wstring(253, L'a');
  const std::wstring archive_260 = L"SORREL" + std::wstring(254, L'a');
  const std::wstring setup_260 = L"setup" + std::wstring(255, L'b');
  const std::vector<VisitRow> rows = {
      {.name = "lower-case archive name",
       .types = {{L"sorrel.packed.7z"}},
       .last_result = true,
       .error = 0,
       .archive_name = L"sorrel.packed.7z",
       .archive_visit = 0,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "upper-case archive name",
       .types = {{L"SORREL"}},
       .last_result = true,
       .error = 0,
       .archive_name = L"SORREL",
       .archive_visit = 0,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "mixed-case archive name",
       .types = {{L"Sorrel-x"}},
       .last_result = true,
       .error = 0,
       .archive_name = L"Sorrel-x",
       .archive_visit = 0,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "mixed-case setup name",
       .types = {{L"Setup.bin"}},
       .last_result = true,
       .error = 0,
       .archive_name = L"",
       .archive_visit = -1,
       .setup_name = L"Setup.bin",
       .setup_visit = 0},
      {.name = "setup before archive",
       .types = {{L"SETUP.EX_", L"SORREL.PACKED.7Z"}},
       .last_result = true,
       .error = 0,
       .archive_name = L"SORREL.PACKED.7Z",
       .archive_visit = 1,
       .setup_name = L"SETUP.EX_",
       .setup_visit = 0},
      {.name = "archive and setup under two types",
       .types = {{L"SORREL.PACKED.7Z"}, {L"SETUP.EX_"}},
       .last_result = true,
       .error = 0,
       .archive_name = L"SORREL.PACKED.7Z",
       .archive_visit = 0,
       .setup_name = L"SETUP.EX_",
       .setup_visit = 1},
      {.name = "sorrel first decides",
       .types = {{L"sorrelsetup"}},
       .last_result = true,
       .error = 0,
       .archive_name = L"sorrelsetup",
       .archive_visit = 0,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "setup first decides",
       .types = {{L"setupsorrel"}},
       .last_result = true,
       .error = 0,
       .archive_name = L"",
       .archive_visit = -1,
       .setup_name = L"setupsorrel",
       .setup_visit = 0},
      {.name = "xsorrel is not an archive",
       .types = {{L"xsorrel"}},
       .last_result = false,
       .error = ERROR_INVALID_DATA,
       .archive_name = L"",
       .archive_visit = -1,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "stray README",
       .types = {{L"README"}},
       .last_result = false,
       .error = ERROR_INVALID_DATA,
       .archive_name = L"",
       .archive_visit = -1,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "prefix one unit short",
       .types = {{L"sorre"}},
       .last_result = false,
       .error = ERROR_INVALID_DATA,
       .archive_name = L"",
       .archive_visit = -1,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "setup prefix one unit short",
       .types = {{L"setu"}},
       .last_result = false,
       .error = ERROR_INVALID_DATA,
       .archive_name = L"",
       .archive_visit = -1,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "empty name",
       .types = {{L""}},
       .last_result = false,
       .error = ERROR_INVALID_DATA,
       .archive_name = L"",
       .archive_visit = -1,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "long s is no ASCII letter",
       .types = {{L"\u017Forrel"}},
       .last_result = false,
       .error = ERROR_INVALID_DATA,
       .archive_name = L"",
       .archive_visit = -1,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "stray name after the archive",
       .types = {{L"SORREL", L"README"}},
       .last_result = false,
       .error = ERROR_INVALID_DATA,
       .archive_name = L"SORREL",
       .archive_visit = 0,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "second archive under one type",
       .types = {{L"SORREL.A", L"sorrel.b"}},
       .last_result = false,
       .error = ERROR_TOO_MANY_NAMES,
       .archive_name = L"SORREL.A",
       .archive_visit = 0,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "second archive under a later type",
       .types = {{L"SORREL.A"}, {L"Sorrel.B"}},
       .last_result = false,
       .error = ERROR_TOO_MANY_NAMES,
       .archive_name = L"SORREL.A",
       .archive_visit = 0,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "second setup under a later type",
       .types = {{L"SETUP.A"}, {L"Setup.B"}},
       .last_result = false,
       .error = ERROR_TOO_MANY_NAMES,
       .archive_name = L"",
       .archive_visit = -1,
       .setup_name = L"SETUP.A",
       .setup_visit = 0},
      {.name = "archive name of 259 units",
       .types = {{archive_259}},
       .last_result = true,
       .error = 0,
       .archive_name = archive_259,
       .archive_visit = 0,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "archive name of 260 units",
       .types = {{archive_260}},
       .last_result = false,
       .error = ERROR_FILENAME_EXCED_RANGE,
       .archive_name = L"",
       .archive_visit = -1,
       .setup_name = L"",
       .setup_visit = -1},
      {.name = "setup name of 260 units",
       .types = {{setup_260}},
       .last_result = false,
       .error = ERROR_FILENAME_EXCED_RANGE,
       .archive_name = L"",
       .archive_visit = -1,
       .setup_name = L"",
       .setup_visit = -1},
  };
  // Visit k hands over a blob of k+1 bytes at bytes+k, so the recorded blob tells the visit.
  static const uint8_t bytes[16] = {};
  // For visit 1 this gives bytes+1 with a size of 2. An index of -1 gives an empty blob, which is
  // what the role must still hold if no visit was recorded for it. The array of 16 bytes is large
  // enough for visits up to index 7.
  const auto blob_of_visit = [](int visit) {
    return visit < 0 ? ResourceBlob() : ResourceBlob{bytes + visit, visit + 1u};
  };
  for (const VisitRow& row : rows) {
    SCOPED_TRACE(row.name);
    // These five outputs live outside the loop over the types, while the collector is made anew
    // for each type. A second archive under a later type can thus be recognised only by what the
    // earlier collector left in them.
    BoundedString<260> archive_name;
    ResourceBlob archive_blob;
    BoundedString<260> setup_name;
    ResourceBlob setup_blob;
    uint32_t error = 0;
    // The count runs on across the types, so that in a row with two types the first name of the
    // second type is visit 1 and gets a blob different from visit 0.
    int visits = 0;
    bool result = true;
    for (const std::vector<std::wstring>& type : row.types) {
      PayloadCollector collector(archive_name, archive_blob, setup_name, setup_blob, error);
      for (const std::wstring& name : type) {
        result = collector.Visit(name.c_str(), blob_of_visit(visits));
        ++visits;
        if (!result) break;
      }
      // The inner break leaves only the names of one type; this one ends the whole row, so that no
      // later visit can overwrite the refusal's result.
      if (!result) break;
    }
    EXPECT_EQ(result, row.last_result);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(std::wstring(archive_name.Data()), row.archive_name);
    EXPECT_EQ(std::wstring(setup_name.Data()), row.setup_name);
    // In the row with SORREL.A and sorrel.b, visit 1 is refused and the blob must still be that of
    // visit 0: the start of the array with a size of 1.
    const ResourceBlob expected_archive = blob_of_visit(row.archive_visit);
    const ResourceBlob expected_setup = blob_of_visit(row.setup_visit);
    EXPECT_EQ(archive_blob.data, expected_archive.data);
    EXPECT_EQ(archive_blob.size, expected_archive.size);
    EXPECT_EQ(setup_blob.data, expected_setup.data);
    EXPECT_EQ(setup_blob.size, expected_setup.size);
  }
}

// ---------------------------------------------------------------------------------------------
// ResourceNameCallback and EnumerateResourceNames, on resource_enumeration.dll

constexpr size_t kAlwaysGoOn = SIZE_MAX;

// Keeps every visit; answers true to the first answers_true visits, false after them.
class RecordingVisitor final : public ResourceVisitor {
 public:
  explicit RecordingVisitor(size_t answers_true) : answers_true_(answers_true) {}
  bool Visit(const wchar_t* name, ResourceBlob blob) override {
    // The pointer is kept only to be compared with the one passed in. The text is copied
    // separately, because the enumeration's buffer need not live on after the visit.
    name_pointers.push_back(name);
    names.push_back(name);
    blobs.push_back(blob);
    // The current name is already in the list when the sizes are compared. With answers_true 0 the
    // first visit gives 1 <= 0 and so false; with 1 the first gives true and the second false.
    return names.size() <= answers_true_;
  }

  // The three vectors grow together, one entry per visit, so the same index refers to the same
  // visit in each.
  std::vector<const wchar_t*> name_pointers;
  std::vector<std::wstring> names;
  std::vector<ResourceBlob> blobs;

 private:
  size_t answers_true_;
};

struct CallbackRow {
  const char* name;
  const wchar_t* type;
  const wchar_t* resource_name;  // a string, or an integer identifier
  bool with_visitor;
  // Passed on to the RecordingVisitor: 0 stops at the first visit, kAlwaysGoOn goes on through all
  // of them.
  size_t answers_true;
  BOOL result;
  // Whether the visitor is reached at all. This is separate from result, since the callback
  // returns FALSE both when the visitor says stop and when it never gets to ask it.
  bool visited;
};

// The callback is called directly, without EnumResourceNamesW, so that it can be given cases an
// enumeration would not produce, such as a name that the module does not have or a missing
// visitor.
TEST(ResourceNameCallbackTest, VisitsOnlyReadableNamedResources) {
  const ResourceModule module(FixtureModulePath(L"resource_enumeration"));
  ASSERT_NE(module.Get(), nullptr) << GetLastError();
  const std::vector<CallbackRow> rows = {
      {"found, visitor goes on", L"SIZES", L"INTACT", true, kAlwaysGoOn, TRUE, true},
      {"found, visitor stops", L"SIZES", L"INTACT", true, 0, FALSE, true},
      {"name in lower case is looked up in upper case", L"SIZES", L"intact", true, kAlwaysGoOn,
       TRUE, true},
      {"no visitor", L"SIZES", L"INTACT", false, kAlwaysGoOn, FALSE, false},
      {"integer identifier", L"ORDER", MAKEINTRESOURCEW(3), true, kAlwaysGoOn, FALSE, false},
      {"name not in the module", L"SIZES", L"ABSENT", true, kAlwaysGoOn, FALSE, false},
      {"empty resource", L"SIZES", L"HOLLOW", true, kAlwaysGoOn, FALSE, false},
  };
  for (const CallbackRow& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingVisitor visitor(row.answers_true);
    // The callback takes a writable string, so the row's literal is copied into a buffer. An
    // integer identifier is a small number in place of a pointer: building a string from it would
    // read from an invalid address, so it is passed on unchanged and the buffer stays empty.
    std::wstring name_buffer = IS_INTRESOURCE(row.resource_name) ? L"" : row.resource_name;
    const LPWSTR name = IS_INTRESOURCE(row.resource_name) ? const_cast<LPWSTR>(row.resource_name)
                                                          : name_buffer.data();
    // The pointer is converted to the base class before it becomes an integer, so that the number
    // is the address of a ResourceVisitor, the type through which the callback has to call it.
    // Zero stands for no visitor.
    const LONG_PTR context =
        row.with_visitor ? reinterpret_cast<LONG_PTR>(static_cast<ResourceVisitor*>(&visitor)) : 0;
    EXPECT_EQ(ResourceNameCallback(module.Get(), row.type, name, context), row.result);
    // An assertion rather than an expectation, because the checks below read the first element of
    // each vector.
    ASSERT_EQ(visitor.names.size(), row.visited ? 1u : 0u);
    if (!row.visited) continue;
    // The visitor gets the very pointer that the callback was given. In the row with intact it
    // therefore sees the lower-case spelling, although the resource is found under INTACT.
    EXPECT_EQ(visitor.name_pointers[0], name);
    const HRSRC resource = FindResourceW(module.Get(), name, row.type);
    ASSERT_NE(resource, nullptr);
    // Comparing addresses shows that the blob points straight into the module and is not a copy;
    // it is thus valid only while the module stays loaded.
    EXPECT_EQ(visitor.blobs[0].data, LockResource(LoadResource(module.Get(), resource)));
    EXPECT_EQ(visitor.blobs[0].size, SizeofResource(module.Get(), resource));
    // The rows that reach this point all name the INTACT resource, so one fixed text serves for
    // each of them.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(visitor.blobs[0].data), visitor.blobs[0].size),
        "intact bytes");
  }
}

struct EnumerateRow {
  const char* name;
  const wchar_t* type;
  size_t answers_true;
  // False does not by itself mean a failure: a visitor's stop, an integer identifier and an empty
  // resource end the enumeration in the same way as a missing type.
  bool result;
  // The names that reached the visitor before the end, to be found there whether the result is
  // true or false.
  std::vector<std::wstring> names;
};

// String names come in sorted order and before integer identifiers. Under ORDER the three strings
// are therefore visited before an identifier stops it, and under SIZES the empty HOLLOW is met
// before INTACT, so that nothing is visited.
TEST(EnumerateResourceNamesTest, HandsOverNamesInEnumerationOrder) {
  const ResourceModule module(FixtureModulePath(L"resource_enumeration"));
  ASSERT_NE(module.Get(), nullptr) << GetLastError();
  // EnumResourceNamesW reports false for every enumeration that the callback's FALSE ended, a
  // stop at an integer identifier included: Wine returns the callback's last answer, Windows
  // fails with ERROR_RESOURCE_ENUM_USER_STOP.
  const std::vector<EnumerateRow> rows = {
      {"string names sorted, then the first integer identifier ends it",
       L"ORDER",
       kAlwaysGoOn,
       false,
       {L"ALPHA", L"MIKE", L"ZULU"}},
      {"string names only", L"NAMES", kAlwaysGoOn, true, {L"ALPHA", L"BRAVO"}},
      {"visitor stops at the first name", L"NAMES", 0, false, {L"ALPHA"}},
      {"empty resource ends it before the next name", L"SIZES", kAlwaysGoOn, false, {}},
      {"type not in the module", L"ABSENT", kAlwaysGoOn, false, {}},
  };
  for (const EnumerateRow& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingVisitor visitor(row.answers_true);
    EXPECT_EQ(EnumerateResourceNames(visitor, module.Get(), row.type), row.result);
    EXPECT_EQ(visitor.names, row.names);
  }
}

TEST(EnumerateResourceNamesTest, AbsentTypeSetsTheTypeError) {
  const ResourceModule module(FixtureModulePath(L"resource_enumeration"));
  ASSERT_NE(module.Get(), nullptr) << GetLastError();
  RecordingVisitor visitor(kAlwaysGoOn);
  SetLastError(kPoison);
  EXPECT_FALSE(EnumerateResourceNames(visitor, module.Get(), L"ABSENT"));
  // The system's own error comes through unchanged, which lets a caller tell a missing type from
  // an enumeration that was stopped.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

// ---------------------------------------------------------------------------------------------
// UnpackPayload on whole payload layouts

// A file expected in the work directory after the call, and the resource whose bytes it holds.
struct Written {
  // The name under which the file is written, which for setup can differ from the resource's name.
  const wchar_t* file;
  const wchar_t* resource_type;
  const wchar_t* resource_name;
};

const Written kCarriedArchive = {L"SORREL.PACKED.7Z", L"B7", L"SORREL.PACKED.7Z"};
// The bytes in the cabinet are not those of the file expanded from it, so the module carries the
// expected result as a further resource under RT_RCDATA, which serves only for this comparison.
const Written kExpandedSetup = {L"setup.exe", RT_RCDATA, L"EXPECTED.SETUP"};
// Here the resource is written as it is and only the name changes, so the content is compared with
// the payload resource itself.
const Written kPlainSetup = {L"setup.exe", L"BN", L"SETUP.BIN"};

struct LayoutRow {
  const char* name;
  const wchar_t* module;
  size_t work_dir_units;  // 0: an ordinary work directory; else its exact length
  uint32_t exit_code;
  uint32_t windows_error;
  // The types under which the roles were found; an empty string if the run ended before the role's
  // type was recorded.
  const wchar_t* archive_type;
  const wchar_t* setup_type;
  // nullptr: the path stays empty; otherwise the work directory followed by this.
  const wchar_t* archive_file;
  // An empty string is not the same as nullptr here: it expects the path to hold the work
  // directory alone, as it does when the file name no longer fits behind it.
  const wchar_t* setup_file;
  std::vector<Written> files;  // exactly what the work directory holds afterwards
};

std::wstring ExpectedPath(const std::wstring& work_dir, const wchar_t* file) {
  // Three cases come out of this: nullptr gives an empty path, an empty name gives the work
  // directory, and any other name gives the full path. The work directory ends in a separator, so
  // plain joining is enough.
  return file == nullptr ? std::wstring() : work_dir + file;
}

std::string FileBytes(const std::wstring& path) {
  // A file that cannot be opened gives a text that no fixture is meant to hold, so the comparison
  // fails and shows the reason instead of ending the test.
  return ReadWholeFile(path).value_or("<cannot open>");
}

// What UnpackPayload gave, its out-parameters as plain strings.
struct Unpacked {
  // The outcome and the strings are copies, so a test can examine them after the buffers and holds
  // of the run are gone.
  RunOutcome outcome;
  std::wstring setup_path;
  std::wstring setup_type;
  std::wstring archive_path;
  std::wstring archive_type;
};

// Runs UnpackPayload as the driver does, with all four out-parameters empty, and a poisoned last
// error that no outcome may carry.
Unpacked Unpack(HMODULE module, const std::wstring& work_directory) {
  BoundedString<260> work_dir;
  // An expectation is used because the fatal assertions return without a value, which does not
  // compile in a function that returns a struct.
  EXPECT_TRUE(work_dir.Copy(work_directory.c_str()));
  BoundedString<260> setup_path;
  // Room for the two letters of a type name and the null.
  BoundedString<3> setup_type;
  BoundedString<260> archive_path;
  BoundedString<3> archive_type;
  SetLastError(kPoison);
  // Let go when this returns, as the cleanup would, so that every file written can be removed.
  RunHolds holds;
  const RunOutcome outcome =
      UnpackPayload(module, work_dir, setup_path, setup_type, archive_path, archive_type, holds);
  // The strings are copied into the result before the local buffers and holds are destroyed, so a
  // caller gets its result with the files already let go.
  return {outcome, setup_path.Data(), setup_type.Data(), archive_path.Data(), archive_type.Data()};
}

class UnpackPayloadTest : public ScratchTest {
 protected:
  // Runs one row from a fresh work directory to its removal: load the module, unpack, compare
  // codes, types and paths, then compare the directory's names and contents. A fatal assertion
  // leaves only this method, so the remaining rows still run.
  void RunLayout(const LayoutRow& row) {
    SCOPED_TRACE(row.name);
    const ResourceModule module(FixtureModulePath(row.module));
    ASSERT_NE(module.Get(), nullptr) << GetLastError();
    // The length is that of the whole path, including the part given by the scratch folder. For a
    // row with 0, a scratch path of 60 units gives a work directory of 65.
    ExactLengthFolder work(scratch_.Path(), row.work_dir_units != 0
                                                ? row.work_dir_units
                                                : scratch_.Path().size() + kOrdinaryLevelUnits);
    ASSERT_TRUE(work.IsCreated()) << GetLastError();

    const Unpacked unpacked = Unpack(module.Get(), work.Path());

    EXPECT_EQ(unpacked.outcome.exit_code, row.exit_code);
    EXPECT_EQ(unpacked.outcome.windows_error, row.windows_error);
    EXPECT_EQ(unpacked.archive_type, row.archive_type);
    EXPECT_EQ(unpacked.setup_type, row.setup_type);
    EXPECT_EQ(unpacked.archive_path, ExpectedPath(work.Path(), row.archive_file));
    EXPECT_EQ(unpacked.setup_path, ExpectedPath(work.Path(), row.setup_file));
    std::vector<std::wstring> expected_entries;
    for (const Written& written : row.files) expected_entries.push_back(written.file);
    // Sorting by code unit puts upper case before lower case, so SORREL.PACKED.7Z comes before
    // setup.exe, whatever order the row gives them in. The directory listing is compared in this
    // order.
    std::sort(expected_entries.begin(), expected_entries.end());
    const std::vector<std::wstring> entries = ListDirectory(work.Path());
    // The whole listing is compared, so a cabinet that was not deleted, or a partial file, fails
    // the row just as a missing file does.
    EXPECT_EQ(entries, expected_entries);
    for (const Written& written : row.files) {
      SCOPED_TRACE(ToUtf8(written.file));
      EXPECT_EQ(FileBytes(work.Path() + written.file),
                ResourceBytes(module.Get(), written.resource_type, written.resource_name));
    }
    // The files that were found are deleted, not those that were expected, so that a row that
    // failed with extra files still leaves an empty directory to remove.
    for (const std::wstring& entry : entries) {
      EXPECT_TRUE(DeleteTestFile(work.Path() + entry));
    }
    EXPECT_TRUE(work.Remove()) << GetLastError();
  }
};

// The type under which setup is found decides its treatment in these rows: under BL it is a
// cabinet to be expanded into setup.exe, under BN a program written as setup.exe, under B7 a patch
// that keeps its name. The archive is written as carried under whichever type it is found.
TEST_F(UnpackPayloadTest, WritesEachSetupForm) {
  const std::vector<LayoutRow> rows = {
      {.name = "payload as carried: cabinet expanded and deleted",
       .module = L"payload_carried",
       .work_dir_units = 0,
       .exit_code = 0,
       .windows_error = 0,
       .archive_type = L"B7",
       .setup_type = L"BL",
       .archive_file = L"SORREL.PACKED.7Z",
       .setup_file = L"setup.exe",
       .files = {kCarriedArchive, kExpandedSetup}},
      {.name = "cabinet under a short name is replaced by setup.exe",
       .module = L"payload_short_cabinet",
       .work_dir_units = 0,
       .exit_code = 0,
       .windows_error = 0,
       .archive_type = L"B7",
       .setup_type = L"BL",
       .archive_file = L"SORREL",
       .setup_file = L"setup.exe",
       .files = {{L"SORREL", L"B7", L"SORREL"}, kExpandedSetup}},
      {.name = "plain setup under BN is written as setup.exe",
       .module = L"payload_plain_setup",
       .work_dir_units = 0,
       .exit_code = 0,
       .windows_error = 0,
       .archive_type = L"BL",
       .setup_type = L"BN",
       .archive_file = L"SORREL.TAR",
       .setup_file = L"setup.exe",
       .files = {{L"SORREL.TAR", L"BL", L"SORREL.TAR"}, kPlainSetup}},
      {.name = "patch under B7 keeps its name",
       .module = L"payload_patch_setup",
       .work_dir_units = 0,
       .exit_code = 0,
       .windows_error = 0,
       .archive_type = L"BN",
       .setup_type = L"B7",
       .archive_file = L"SORREL.TAR",
       .setup_file = L"SETUP.PATCH.FROM.THE.PREVIOUS.VERSION",
       .files = {{L"SORREL.TAR", L"BN", L"SORREL.TAR"},
                 {L"SETUP.PATCH.FROM.THE.PREVIOUS.VERSION", L"B7",
                  L"SETUP.PATCH.FROM.THE.PREVIOUS.VERSION"}}},
      {.name = "integer identifiers end their type without an error",
       .module = L"payload_integer_id",
       .work_dir_units = 0,
       .exit_code = 0,
       .windows_error = 0,
       .archive_type = L"B7",
       .setup_type = L"BN",
       .archive_file = L"SORREL.PACKED.7Z",
       .setup_file = L"setup.exe",
       .files = {kCarriedArchive, kPlainSetup}},
  };
  for (const LayoutRow& row : rows) RunLayout(row);
}

// The exit code depends on how far the run got. A fault met before an archive type is recorded
// gives EXIT_ARCHIVE_FAILED, and one met afterwards gives EXIT_SETUP_FAILED: README in the
// archive's own type is the first case, README in a later type the second. Only the broken cabinet
// gets as far as writing, so the archive stays there and the other rows leave the directory empty.
TEST_F(UnpackPayloadTest, RefusesPayloadLayoutsThatAreNotWhole) {
  const std::vector<LayoutRow> rows = {
      {.name = "two archives under one type",
       .module = L"payload_two_archives_one_type",
       .work_dir_units = 0,
       .exit_code = EXIT_ARCHIVE_FAILED,
       .windows_error = ERROR_TOO_MANY_NAMES,
       .archive_type = L"",
       .setup_type = L"",
       .archive_file = nullptr,
       .setup_file = nullptr,
       .files = {}},
      {.name = "second archive under a later type",
       .module = L"payload_two_archives_two_types",
       .work_dir_units = 0,
       .exit_code = EXIT_SETUP_FAILED,
       .windows_error = ERROR_TOO_MANY_NAMES,
       .archive_type = L"B7",
       .setup_type = L"",
       .archive_file = nullptr,
       .setup_file = nullptr,
       .files = {}},
      {.name = "second setup under a later type",
       .module = L"payload_two_setups_two_types",
       .work_dir_units = 0,
       .exit_code = EXIT_SETUP_FAILED,
       .windows_error = ERROR_TOO_MANY_NAMES,
       .archive_type = L"B7",
       .setup_type = L"B7",
       .archive_file = nullptr,
       .setup_file = nullptr,
       .files = {}},
      {.name = "README before the archive in its type",
       .module = L"payload_readme_before_archive",
       .work_dir_units = 0,
       .exit_code = EXIT_ARCHIVE_FAILED,
       .windows_error = ERROR_INVALID_DATA,
       .archive_type = L"",
       .setup_type = L"",
       .archive_file = nullptr,
       .setup_file = nullptr,
       .files = {}},
      // The archive was seen, but its type is recorded only once the whole type is through.
      {.name = "XSORREL after the archive in its type",
       .module = L"payload_xsorrel_after_archive",
       .work_dir_units = 0,
       .exit_code = EXIT_ARCHIVE_FAILED,
       .windows_error = ERROR_INVALID_DATA,
       .archive_type = L"",
       .setup_type = L"",
       .archive_file = nullptr,
       .setup_file = nullptr,
       .files = {}},
      {.name = "README under a later type",
       .module = L"payload_readme_in_later_type",
       .work_dir_units = 0,
       .exit_code = EXIT_SETUP_FAILED,
       .windows_error = ERROR_INVALID_DATA,
       .archive_type = L"B7",
       .setup_type = L"",
       .archive_file = nullptr,
       .setup_file = nullptr,
       .files = {}},
      {.name = "archive name of 260 units",
       .module = L"payload_name_260",
       .work_dir_units = 0,
       .exit_code = EXIT_ARCHIVE_FAILED,
       .windows_error = ERROR_FILENAME_EXCED_RANGE,
       .archive_type = L"",
       .setup_type = L"",
       .archive_file = nullptr,
       .setup_file = nullptr,
       .files = {}},
      // The empty resource ends the enumeration of "B7" before the archive is reached.
      {.name = "empty resource hides the names behind it",
       .module = L"payload_empty_resource",
       .work_dir_units = 0,
       .exit_code = EXIT_ARCHIVE_FAILED,
       .windows_error = ERROR_FILE_NOT_FOUND,
       .archive_type = L"",
       .setup_type = L"BN",
       .archive_file = nullptr,
       .setup_file = nullptr,
       .files = {}},
      {.name = "no payload resources",
       .module = L"payload_none",
       .work_dir_units = 0,
       .exit_code = EXIT_ARCHIVE_FAILED,
       .windows_error = ERROR_FILE_NOT_FOUND,
       .archive_type = L"",
       .setup_type = L"",
       .archive_file = nullptr,
       .setup_file = nullptr,
       .files = {}},
      {.name = "archive alone",
       .module = L"payload_archive_alone",
       .work_dir_units = 0,
       .exit_code = EXIT_SETUP_FAILED,
       .windows_error = ERROR_FILE_NOT_FOUND,
       .archive_type = L"B7",
       .setup_type = L"",
       .archive_file = nullptr,
       .setup_file = nullptr,
       .files = {}},
      {.name = "cabinet that does not expand",
       .module = L"payload_broken_cabinet",
       .work_dir_units = 0,
       .exit_code = EXIT_SETUP_FAILED,
       .windows_error = 0,
       .archive_type = L"B7",
       .setup_type = L"BL",
       .archive_file = L"SORREL.PACKED.7Z",
       .setup_file = L"setup.exe",
       .files = {kCarriedArchive}},
  };
  for (const LayoutRow& row : rows) RunLayout(row);
}

// A path of 259 units fits; the work directory's length is set so that one of the file names
// lands exactly on the limit.
TEST_F(UnpackPayloadTest, PathsFitUpTo259Units) {
  // The lengths follow from the names. SORREL.PACKED.7Z has 16 units, so 243 gives 259 and 244
  // gives 260. setup.exe has 9, so 250 gives 259 and 251 gives 260, while the cabinet's name SETUP
  // still fits with 256. The patch's name has 37 and at 243 would reach 280, but SORREL.TAR with
  // 10 ends at 253 and is written first.
  const std::vector<LayoutRow> rows = {
      {.name = "archive path of 259 units",
       .module = L"payload_carried",
       .work_dir_units = 243,
       .exit_code = 0,
       .windows_error = 0,
       .archive_type = L"B7",
       .setup_type = L"BL",
       .archive_file = L"SORREL.PACKED.7Z",
       .setup_file = L"setup.exe",
       .files = {kCarriedArchive, kExpandedSetup}},
      {.name = "archive path of 260 units: nothing written",
       .module = L"payload_carried",
       .work_dir_units = 244,
       .exit_code = EXIT_PATH_TOO_LONG,
       .windows_error = 0,
       .archive_type = L"B7",
       .setup_type = L"BL",
       .archive_file = L"",
       .setup_file = nullptr,
       .files = {}},
      {.name = "archive name of 259 units never fits a path",
       .module = L"payload_name_259",
       .work_dir_units = 0,
       .exit_code = EXIT_PATH_TOO_LONG,
       .windows_error = 0,
       .archive_type = L"B7",
       .setup_type = L"BN",
       .archive_file = L"",
       .setup_file = nullptr,
       .files = {}},
      {.name = "setup path too long after the archive was written",
       .module = L"payload_patch_setup",
       .work_dir_units = 243,
       .exit_code = EXIT_PATH_TOO_LONG,
       .windows_error = 0,
       .archive_type = L"BN",
       .setup_type = L"B7",
       .archive_file = L"SORREL.TAR",
       .setup_file = L"",
       .files = {{L"SORREL.TAR", L"BN", L"SORREL.TAR"}}},
      {.name = "setup.exe of 259 units beside a shorter cabinet name",
       .module = L"payload_short_cabinet",
       .work_dir_units = 250,
       .exit_code = 0,
       .windows_error = 0,
       .archive_type = L"B7",
       .setup_type = L"BL",
       .archive_file = L"SORREL",
       .setup_file = L"setup.exe",
       .files = {{L"SORREL", L"B7", L"SORREL"}, kExpandedSetup}},
      // The cabinet stays under its own name for the run's cleanup to delete.
      {.name = "setup.exe of 260 units beside a shorter cabinet name",
       .module = L"payload_short_cabinet",
       .work_dir_units = 251,
       .exit_code = EXIT_PATH_TOO_LONG,
       .windows_error = 0,
       .archive_type = L"B7",
       .setup_type = L"BL",
       .archive_file = L"SORREL",
       .setup_file = L"SETUP",
       .files = {{L"SORREL", L"B7", L"SORREL"}, {L"SETUP", L"BL", L"SETUP"}}},
  };
  for (const LayoutRow& row : rows) RunLayout(row);
}

// What another process can do to a file that UnpackPayload holds: read it, nothing else. The
// sharing rules are the same for an open from this process, so the opens are made here.
void ExpectOnlyReadable(const std::wstring& path, const std::wstring& stand_in) {
  SCOPED_TRACE(ToUtf8(path));
  // The openers share everything themselves, so a refusal is due to what the hold withholds and
  // not to the opener's own share mode.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  const HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  // Read before the handle is closed in the failure case, so that the error is still the one of
  // the open. A sharing violation, unlike a denied access, shows that the hold is what refuses and
  // not the file's permissions.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  // A rename needs delete access to the file, which a hold that does not share deletion refuses.
  // The test for the .moved name below confirms that nothing was moved.
  EXPECT_FALSE(MoveFileExW(path.c_str(), (path + L".moved").c_str(), 0));
  EXPECT_FALSE(MoveFileExW(stand_in.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_TRUE(PathExists(stand_in));
  EXPECT_FALSE(PathExists(path + L".moved"));
}

// Each file written stays held from its write on (the archive, and setup in each of its forms),
// so that nobody can write, rename, replace or delete it before setup is started, on a volume
// without access-control lists too; the cabinet goes, and setup.exe is held in its place.
TEST_F(UnpackPayloadTest, WrittenFilesAreHeldUntilLetGo) {
  struct Row {
    const char* name;
    const wchar_t* module;
    const wchar_t* archive_file;
    const wchar_t* setup_file;
  };
  const Row rows[] = {
      {"cabinet setup", L"payload_carried", L"SORREL.PACKED.7Z", L"setup.exe"},
      {"plain setup", L"payload_plain_setup", L"SORREL.TAR", L"setup.exe"},
      {"setup patch", L"payload_patch_setup", L"SORREL.TAR",
       L"SETUP.PATCH.FROM.THE.PREVIOUS.VERSION"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ResourceModule module(FixtureModulePath(row.module));
    ASSERT_NE(module.Get(), nullptr) << GetLastError();
    ExactLengthFolder work(scratch_.Path(), scratch_.Path().size() + kOrdinaryLevelUnits);
    ASSERT_TRUE(work.IsCreated()) << GetLastError();
    // Placed in the scratch folder and not in the work directory, so that the work directory's
    // listing can be compared with exactly the archive and the setup.
    const std::wstring stand_in = scratch_.Join(L"stand-in.exe");
    ASSERT_TRUE(WriteWholeFile(stand_in, "MZ not the payload"));
    BoundedString<260> work_dir;
    ASSERT_TRUE(work_dir.Copy(work.Path().c_str()));
    BoundedString<260> setup_path;
    BoundedString<3> setup_type;
    BoundedString<260> archive_path;
    BoundedString<3> archive_type;
    // Declared here instead of using Unpack, because that helper lets the holds go on return, and
    // this test needs them alive while the other opens are tried.
    RunHolds holds;
    const RunOutcome outcome = UnpackPayload(module.Get(), work_dir, setup_path, setup_type,
                                             archive_path, archive_type, holds);
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_EQ(std::wstring(archive_path.Data()), work.Path() + row.archive_file);
    EXPECT_EQ(std::wstring(setup_path.Data()), work.Path() + row.setup_file);
    EXPECT_TRUE(holds.archive);
    EXPECT_TRUE(holds.setup);
    ExpectOnlyReadable(archive_path.Data(), stand_in);
    ExpectOnlyReadable(setup_path.Data(), stand_in);
    std::vector<std::wstring> expected_files = {row.archive_file, row.setup_file};
    std::sort(expected_files.begin(), expected_files.end());
    // Two files and no more: in the cabinet's row this also shows that SETUP.EX_ is gone once
    // setup.exe has been expanded.
    EXPECT_EQ(ListDirectory(work.Path()), expected_files);
    // The holds refuse deletion to this process as well, so the files must be let go before they
    // can be removed.
    holds.ReleaseFiles();
    EXPECT_TRUE(DeleteTestFile(archive_path.Data()));
    EXPECT_TRUE(DeleteTestFile(setup_path.Data()));
    EXPECT_TRUE(DeleteTestFile(stand_in));
    EXPECT_TRUE(work.Remove()) << GetLastError();
  }
}

TEST_F(UnpackPayloadTest, ArchiveThatCannotBeCreatedGives112) {
  const ResourceModule module(FixtureModulePath(L"payload_carried"));
  ASSERT_NE(module.Get(), nullptr) << GetLastError();
  // This directory is only named and not created, so that opening the first file in it fails with
  // a missing path.
  const std::wstring missing = scratch_.Join(L"missing\\");

  const Unpacked unpacked = Unpack(module.Get(), missing);

  EXPECT_EQ(unpacked.outcome.exit_code, EXIT_ARCHIVE_FAILED);
  EXPECT_EQ(unpacked.outcome.windows_error, static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
  // The archive's path is filled in before its creation is tried and stays filled when that fails.
  // The setup path is still empty because the run ends before setup's turn, while both types are
  // known already from the enumeration, which comes before any writing.
  EXPECT_EQ(unpacked.archive_path, missing + L"SORREL.PACKED.7Z");
  EXPECT_EQ(unpacked.setup_path, L"");
  EXPECT_EQ(unpacked.archive_type, L"B7");
  EXPECT_EQ(unpacked.setup_type, L"BL");
  EXPECT_EQ(ListDirectory(scratch_.Path()), std::vector<std::wstring>());
}

TEST_F(UnpackPayloadTest, SetupThatCannotBeCreatedGives116) {
  const ResourceModule module(FixtureModulePath(L"payload_plain_setup"));
  ASSERT_NE(module.Get(), nullptr) << GetLastError();
  ExactLengthFolder work(scratch_.Path(), scratch_.Path().size() + kOrdinaryLevelUnits);
  ASSERT_TRUE(work.IsCreated()) << GetLastError();
  // A directory where setup.exe is to go: a name that stands is never opened.
  const std::wstring blocker = work.Path() + L"setup.exe";
  // The directory occupies the name of the second file, so the archive is written first and the
  // failure falls on the setup.
  ASSERT_TRUE(CreateDirectoryW(blocker.c_str(), nullptr)) << GetLastError();

  const Unpacked unpacked = Unpack(module.Get(), work.Path());

  EXPECT_EQ(unpacked.outcome.exit_code, EXIT_SETUP_WRITE_FAILED);
  EXPECT_EQ(unpacked.outcome.windows_error, static_cast<uint32_t>(ERROR_FILE_EXISTS));
  EXPECT_EQ(unpacked.archive_path, work.Path() + L"SORREL.TAR");
  // The path names the file that could not be created, although what stands there is the test's
  // own directory and not something the run has written.
  EXPECT_EQ(unpacked.setup_path, blocker);
  // The finished archive is not taken back when the setup fails; it stays for the run's cleanup,
  // played here by the deletions below.
  EXPECT_EQ(ListDirectory(work.Path()), (std::vector<std::wstring>{L"SORREL.TAR", L"setup.exe"}));
  EXPECT_EQ(FileBytes(work.Path() + L"SORREL.TAR"),
            ResourceBytes(module.Get(), L"BL", L"SORREL.TAR"));
  EXPECT_TRUE(DeleteTestFile(work.Path() + L"SORREL.TAR"));
  EXPECT_TRUE(RemoveDirectoryW(blocker.c_str())) << GetLastError();
  EXPECT_TRUE(work.Remove()) << GetLastError();
}

// Every resource tool at hand stores names in upper case (llvm-rc, GNU windres, and
// UpdateResourceW under Wine; Windows' UpdateResourceW stores them as given), so a module with a
// mixed-case name is made here by lowering the letters of one name in a copy's resource
// directory, which serves on both platforms (testing/platform.h, kResourceNameCase). The
// enumeration reports the name as it is stored, but FindResourceW upper-cases a string name and
// then compares it exactly, so it does not find the stored name; the callback ends that type's
// enumeration without a visit and the archive counts as missing.
TEST_F(UnpackPayloadTest, NameStoredInMixedCaseIsNotFound) {
  const std::wstring copy = scratch_.Join(L"mixed_case.dll");
  {
    std::string image = FileBytes(FixtureModulePath(L"payload_plain_setup"));
    const std::wstring stored = L"SORREL.TAR";
    const std::wstring lowered = L"Sorrel.tar";
    // Names in a resource directory are stored as UTF-16, so the search is for the raw bytes of
    // the wide string: 10 units of 2 bytes make 20.
    const std::string stored_bytes(reinterpret_cast<const char*>(stored.data()), stored.size() * 2);
    const size_t at = image.find(stored_bytes);
    ASSERT_NE(at, std::string::npos);
    // The name must occur exactly once in the image; with a second occurrence it would be unclear
    // whether the patched one is the resource's name.
    ASSERT_EQ(image.find(stored_bytes, at + 1), std::string::npos);
    // Both spellings have the same length, so nothing in the file moves, and the name's stored
    // length and all offsets remain right.
    image.replace(at, stored_bytes.size(), reinterpret_cast<const char*>(lowered.data()),
                  lowered.size() * 2);
    ASSERT_TRUE(WriteWholeFile(copy, image));
  }
  {
    const ResourceModule module(copy);
    ASSERT_NE(module.Get(), nullptr) << GetLastError();
    std::vector<std::wstring> stored_names;
    // First the premises are checked with the plain system calls: the patched name is enumerated
    // as Sorrel.tar, yet looking up that same name finds nothing. Without this, a missing archive
    // below could have some other cause.
    EnumResourceNamesW(
        module.Get(), L"BL",
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context) -> BOOL {
          reinterpret_cast<std::vector<std::wstring>*>(context)->push_back(name);
          return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&stored_names));
    EXPECT_EQ(stored_names, std::vector<std::wstring>{L"Sorrel.tar"});
    EXPECT_EQ(FindResourceW(module.Get(), L"Sorrel.tar", L"BL"), nullptr);
    ExactLengthFolder work(scratch_.Path(), scratch_.Path().size() + kOrdinaryLevelUnits);
    ASSERT_TRUE(work.IsCreated()) << GetLastError();

    const Unpacked unpacked = Unpack(module.Get(), work.Path());

    EXPECT_EQ(unpacked.outcome.exit_code, EXIT_ARCHIVE_FAILED);
    EXPECT_EQ(unpacked.outcome.windows_error, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(unpacked.archive_type, L"");
    // The setup is still found and its type recorded, so the lost archive affects its own type
    // only. The run nevertheless ends before anything is written.
    EXPECT_EQ(unpacked.setup_type, L"BN");
    EXPECT_TRUE(work.Remove()) << GetLastError();
  }
  EXPECT_TRUE(DeleteTestFile(copy));
}

// ---------------------------------------------------------------------------------------------
// Another process beside the run, on a volume without access-control lists: what it tries on the
// payload files while they are written and held. Its calls are made from this process, whose
// opens meet the same sharing rules; the hooks place them at the moments that matter.

// The payload files of one layout, by the names they are written under.
struct AttackedLayout {
  const char* name;
  const wchar_t* module;
  // A cabinet is not listed, since it no longer exists after a successful run; a test that wants
  // to meet it has to add its name.
  std::vector<Written> files;  // what the work directory holds after a run that succeeded
};

const AttackedLayout kAttackedLayouts[] = {
    {"cabinet setup", L"payload_carried", {kCarriedArchive, kExpandedSetup}},
    {"plain setup", L"payload_plain_setup", {{L"SORREL.TAR", L"BL", L"SORREL.TAR"}, kPlainSetup}},
    {"setup patch",
     L"payload_patch_setup",
     {{L"SORREL.TAR", L"BN", L"SORREL.TAR"},
      {L"SETUP.PATCH.FROM.THE.PREVIOUS.VERSION", L"B7", L"SETUP.PATCH.FROM.THE.PREVIOUS.VERSION"}}},
};

// The attacker's program, which it puts under a payload file's name once that file is away.
constexpr char kPlantedBytes[] = "MZ the attacker's program";

// The attacker: once per payload name, it renames the file away and puts its own in its place.
struct Swapper {
  std::wstring work_dir;
  std::vector<std::wstring> names;    // still to try
  std::vector<std::wstring> swapped;  // names it swapped
  // Needed because WriteWholeFile may itself arrive in the hooked WriteFile, which calls TrySwaps
  // again. Without the flag that inner call would change names while the outer loop is walking
  // through it.
  bool busy = false;                  // its own calls pass through the hooks untouched

  // Tries every name that stands now.
  void TrySwaps() {
    if (busy) return;
    busy = true;
    for (auto name = names.begin(); name != names.end();) {
      const std::wstring path = work_dir + *name;
      // A file that does not exist yet keeps its place in the list and is tried again at a later
      // call, so each name is met once its file has been created.
      if (!PathExists(path)) {
        ++name;
        continue;
      }
      // A swap counts only if both steps succeed: the file is moved to a name ending in .away, and
      // the planted bytes are written under the old name. The test then expects no name to get
      // this far.
      if (MoveFileExW(path.c_str(), (path + L".away").c_str(), 0) &&
          WriteWholeFile(path, kPlantedBytes)) {
        swapped.push_back(*name);
      }
      // The name is struck off whether the swap worked or not, so there is one try per file. erase
      // returns the following element, which is why the loop header does not advance the iterator
      // itself.
      name = names.erase(name);
    }
    busy = false;
  }
};

// Null except while a test runs Unpack, so that the replacements pass calls through without a swap
// attempt at other times.
Swapper* swapper = nullptr;
decltype(&::WriteFile) original_write_file = nullptr;

BOOL WINAPI WriteFileBesideASwapper(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written,
                                    LPOVERLAPPED overlapped) {
  // The attempt comes before the real write. At a file's first write it has been created and
  // stands under its name, but is still empty.
  if (swapper != nullptr) swapper->TrySwaps();
  return original_write_file(file, data, bytes, written, overlapped);
}

// Each file being written (the archive, the setup, the cabinet and the setup expanded from it)
// meets a rename at its first write: the writer shares no deletion, so it stays under its name
// and what is held and reported is what was written.
TEST_F(UnpackPayloadTest, AFileCannotBeSwappedWhileItIsWritten) {
  for (const AttackedLayout& layout : kAttackedLayouts) {
    SCOPED_TRACE(layout.name);
    const ResourceModule module(FixtureModulePath(layout.module));
    ASSERT_NE(module.Get(), nullptr) << GetLastError();
    ExactLengthFolder work(scratch_.Path(), scratch_.Path().size() + kOrdinaryLevelUnits);
    ASSERT_TRUE(work.IsCreated()) << GetLastError();
    Swapper attacker{work.Path(), {}, {}, false};
    for (const Written& written : layout.files) attacker.names.push_back(written.file);
    // The cabinet is written and later deleted, so it is missing from the layout's files. It is
    // added here because it too must withstand a swap while it is being written.
    if (std::wstring(layout.module) == L"payload_carried") attacker.names.push_back(L"SETUP.EX_");
    Unpacked unpacked;
    {
      ImportHook hook("kernel32.dll", "WriteFile", &WriteFileBesideASwapper);
      ASSERT_TRUE(hook.IsInstalled());
      original_write_file = hook.Original<decltype(&::WriteFile)>();
      // Set after the original pointer has been stored and cleared as soon as the run is over,
      // because the object it points to lives only for this round of the loop.
      swapper = &attacker;
      unpacked = Unpack(module.Get(), work.Path());
      swapper = nullptr;
    }
    EXPECT_EQ(unpacked.outcome.exit_code, 0u);
    EXPECT_EQ(attacker.swapped, std::vector<std::wstring>{});
    // An empty list of swaps alone could also mean that no swap was tried. Since a name is removed
    // only when its file was standing, an empty list here shows that each file was really put to
    // the test.
    EXPECT_EQ(attacker.names, std::vector<std::wstring>{}) << "every file was met at its write";
    for (const Written& written : layout.files) {
      SCOPED_TRACE(ToUtf8(written.file));
      EXPECT_EQ(FileBytes(work.Path() + written.file),
                ResourceBytes(module.Get(), written.resource_type, written.resource_name));
    }
    for (const std::wstring& entry : ListDirectory(work.Path())) {
      EXPECT_TRUE(DeleteTestFile(work.Path() + entry));
    }
    EXPECT_TRUE(work.Remove()) << GetLastError();
  }
}

// A reader that keeps the cabinet open makes its deletion wait; the setup expanded from it is
// held before that deletion starts, so it cannot be swapped while the deletion waits.
decltype(&::CreateFileW) original_create_file = nullptr;
decltype(&::Sleep) original_sleep = nullptr;
// The full path of the cabinet, which the replacement compares with each opened path to find the
// moment at which to add its reader.
std::wstring cabinet_to_read;
HANDLE cabinet_reader = INVALID_HANDLE_VALUE;
// Counts the calls of Sleep during the run, which the test takes as the waits of the cabinet's
// deletion.
int deletion_waits = 0;

HANDLE WINAPI CreateFileWithACabinetReader(LPCWSTR path, DWORD access, DWORD share,
                                           LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                           DWORD flags, HANDLE template_file) {
  // The reader is added when the cabinet is opened for plain reading, just before that open goes
  // through. The first condition keeps it to one reader at a time, so no handle is overwritten and
  // lost.
  if (cabinet_reader == INVALID_HANDLE_VALUE && cabinet_to_read == path && access == GENERIC_READ) {
    // Reading alone, sharing reading alone: what the hold on the cabinet lets in.
    cabinet_reader = original_create_file(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return original_create_file(path, access, share, security, disposition, flags, template_file);
}

void WINAPI SleepWhileTheReaderSwaps(DWORD milliseconds) {
  ++deletion_waits;
  // The swap is tried before the reader is closed, while the cabinet's deletion is still blocked.
  // That is the moment at which an unheld setup.exe would be open to a rename.
  if (swapper != nullptr) swapper->TrySwaps();
  // Closing the reader ends the obstacle, so the deletion can succeed when it is tried again after
  // this wait. If the reader stayed, the waiting would go on.
  if (cabinet_reader != INVALID_HANDLE_VALUE) CloseHandle(cabinet_reader);
  cabinet_reader = INVALID_HANDLE_VALUE;
  original_sleep(milliseconds);
}

TEST_F(UnpackPayloadTest, TheExpandedSetupIsHeldWhileTheCabinetsDeletionWaits) {
  const ResourceModule module(FixtureModulePath(L"payload_carried"));
  ASSERT_NE(module.Get(), nullptr) << GetLastError();
  ExactLengthFolder work(scratch_.Path(), scratch_.Path().size() + kOrdinaryLevelUnits);
  ASSERT_TRUE(work.IsCreated()) << GetLastError();
  // Only setup.exe is to be swapped; the cabinet and the archive are left alone so that the wait
  // has no other effect.
  Swapper attacker{work.Path(), {L"setup.exe"}, {}, false};
  cabinet_to_read = work.Path() + L"SETUP.EX_";
  deletion_waits = 0;
  Unpacked unpacked;
  {
    ImportHook create_hook("kernel32.dll", "CreateFileW", &CreateFileWithACabinetReader);
    ImportHook sleep_hook("kernel32.dll", "Sleep", &SleepWhileTheReaderSwaps);
    ASSERT_TRUE(create_hook.IsInstalled());
    ASSERT_TRUE(sleep_hook.IsInstalled());
    // Both originals must be stored before Unpack starts, since each replacement forwards through
    // its own pointer.
    original_create_file = create_hook.Original<decltype(&::CreateFileW)>();
    original_sleep = sleep_hook.Original<decltype(&::Sleep)>();
    swapper = &attacker;
    unpacked = Unpack(module.Get(), work.Path());
    swapper = nullptr;
  }
  // Exactly one wait shows that the reader did block the deletion and that it went through on the
  // next try. With 0 the swap would not have been attempted at all.
  EXPECT_EQ(deletion_waits, 1) << "the reader made the cabinet's deletion wait once";
  EXPECT_EQ(unpacked.outcome.exit_code, 0u);
  EXPECT_EQ(unpacked.setup_path, work.Path() + L"setup.exe");
  // The name has been struck off, so setup.exe was already standing when the wait began; the next
  // check shows that it could not be moved away.
  EXPECT_EQ(attacker.names, std::vector<std::wstring>{}) << "setup.exe stood during the wait";
  EXPECT_EQ(attacker.swapped, std::vector<std::wstring>{});
  EXPECT_EQ(FileBytes(work.Path() + L"setup.exe"),
            ResourceBytes(module.Get(), RT_RCDATA, L"EXPECTED.SETUP"));
  // The cabinet is missing from the listing, so its deletion was completed after the wait and not
  // given up.
  EXPECT_EQ(ListDirectory(work.Path()),
            (std::vector<std::wstring>{L"SORREL.PACKED.7Z", L"setup.exe"}));
  for (const std::wstring& entry : ListDirectory(work.Path())) {
    EXPECT_TRUE(DeleteTestFile(work.Path() + entry));
  }
  EXPECT_TRUE(work.Remove()) << GetLastError();
}

// A hard link, planted at a payload name in the fresh work directory, to a file elsewhere: no
// payload is ever written through it, and the write fails with its own code.
TEST_F(UnpackPayloadTest, ANameThatStandsIsNeverWrittenThrough) {
  struct Row {
    const char* name;
    const wchar_t* module;
    // The name under which the link is planted. It decides which of the run's writes meets it, and
    // thus which exit code is expected.
    const wchar_t* planted_name;
    uint32_t exit_code;
    uint32_t windows_error;
  };
  const Row rows[] = {
      {"archive", L"payload_carried", L"SORREL.PACKED.7Z", EXIT_ARCHIVE_FAILED, ERROR_FILE_EXISTS},
      {"cabinet", L"payload_carried", L"SETUP.EX_", EXIT_SETUP_WRITE_FAILED, ERROR_FILE_EXISTS},
      // A failed expansion carries no Windows error.
      {"setup expanded from the cabinet", L"payload_carried", L"setup.exe", EXIT_SETUP_FAILED, 0},
      {"plain setup", L"payload_plain_setup", L"setup.exe", EXIT_SETUP_WRITE_FAILED,
       ERROR_FILE_EXISTS},
  };
  // Outside the work directory, so that it does not appear in the listing and is not removed
  // together with the entries there.
  const std::wstring target = scratch_.Join(L"elsewhere.bin");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ResourceModule module(FixtureModulePath(row.module));
    ASSERT_NE(module.Get(), nullptr) << GetLastError();
    ExactLengthFolder work(scratch_.Path(), scratch_.Path().size() + kOrdinaryLevelUnits);
    ASSERT_TRUE(work.IsCreated()) << GetLastError();
    // Written anew for each row, because it is deleted at the end of the row before.
    ASSERT_TRUE(WriteWholeFile(target, "not to be overwritten"));
    const std::wstring link = work.Path() + row.planted_name;
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), target.c_str(), nullptr)) << GetLastError();

    const Unpacked unpacked = Unpack(module.Get(), work.Path());

    EXPECT_EQ(unpacked.outcome.exit_code, row.exit_code);
    EXPECT_EQ(unpacked.outcome.windows_error, row.windows_error);
    EXPECT_EQ(ReadWholeFile(target), std::optional<std::string>("not to be overwritten"));
    // Reading through the link as well shows that it was neither removed nor replaced by a new
    // file under the same name, which the target's content alone would not reveal.
    EXPECT_EQ(FileBytes(link), "not to be overwritten");
    for (const std::wstring& entry : ListDirectory(work.Path())) {
      // Deleting the link removes only this name; the target keeps its other name and is deleted
      // separately below.
      EXPECT_TRUE(DeleteTestFile(work.Path() + entry));
    }
    EXPECT_TRUE(work.Remove()) << GetLastError();
    EXPECT_TRUE(DeleteTestFile(target));
  }
}

// The hold on each file fails after a good write (another process opened it for writing just
// then): the file counts as not written, is not left behind, and the outcome keeps the hold's
// error. The hold is the second of the two reopenings of each file.
decltype(&::ReOpenFile) original_reopen = nullptr;
int reopen_calls = 0;
// The number of the call that is to fail, set from the row before the hook is installed.
int failing_reopen = 0;

HANDLE WINAPI ReOpenFileFailingOnce(HANDLE file, DWORD access, DWORD share, DWORD flags) {
  // Calls are numbered over the whole run at two per file: 1 and 2 belong to the archive, 3 and 4
  // to the plain setup or the cabinet, 5 and 6 to the setup expanded from the cabinet. The even
  // ones open the hold, which is why the rows use 2, 4 and 6.
  if (++reopen_calls != failing_reopen) return original_reopen(file, access, share, flags);
  // The failure is made up without calling the system, so the error has to be set by hand to look
  // like a refused open.
  SetLastError(ERROR_SHARING_VIOLATION);
  return INVALID_HANDLE_VALUE;
}

TEST_F(UnpackPayloadTest, AHoldThatFailsAfterAGoodWriteCountsAsNotWritten) {
  struct Row {
    const char* name;
    const wchar_t* module;
    int failing_reopen;
    uint32_t exit_code;
    // Files finished before the failure. In the last row the cabinet is absent too, so it is
    // deleted even though the setup expanded from it could not be held.
    std::vector<std::wstring> left;  // what stays for the cleanup
  };
  const Row rows[] = {
      {"archive", L"payload_carried", 2, EXIT_ARCHIVE_FAILED, {}},
      {"plain setup", L"payload_plain_setup", 4, EXIT_SETUP_WRITE_FAILED, {L"SORREL.TAR"}},
      {"cabinet", L"payload_carried", 4, EXIT_SETUP_WRITE_FAILED, {L"SORREL.PACKED.7Z"}},
      {"setup expanded from the cabinet",
       L"payload_carried",
       6,
       EXIT_SETUP_FAILED,
       {L"SORREL.PACKED.7Z"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ResourceModule module(FixtureModulePath(row.module));
    ASSERT_NE(module.Get(), nullptr) << GetLastError();
    ExactLengthFolder work(scratch_.Path(), scratch_.Path().size() + kOrdinaryLevelUnits);
    ASSERT_TRUE(work.IsCreated()) << GetLastError();
    // Reset for each row, as the numbering has to start again with the archive of the new run.
    reopen_calls = 0;
    failing_reopen = row.failing_reopen;
    Unpacked unpacked;
    {
      ImportHook hook("kernel32.dll", "ReOpenFile", &ReOpenFileFailingOnce);
      ASSERT_TRUE(hook.IsInstalled());
      original_reopen = hook.Original<decltype(&::ReOpenFile)>();
      unpacked = Unpack(module.Get(), work.Path());
    }
    // The failing call must also be the last one: the run neither tries the hold again nor goes on
    // to write another file.
    EXPECT_EQ(reopen_calls, row.failing_reopen);
    EXPECT_EQ(unpacked.outcome.exit_code, row.exit_code);
    // This holds for the expanded setup as well: a failed hold reports its Windows error there,
    // while an expansion that itself fails reports 0.
    EXPECT_EQ(unpacked.outcome.windows_error, static_cast<uint32_t>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ListDirectory(work.Path()), row.left);
    for (const std::wstring& entry : ListDirectory(work.Path())) {
      EXPECT_TRUE(DeleteTestFile(work.Path() + entry));
    }
    EXPECT_TRUE(work.Remove()) << GetLastError();
  }
}

}  // namespace

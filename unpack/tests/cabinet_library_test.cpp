// How ExpandCabinet finds and keeps cabinet.dll: from the system directory alone, whatever the
// environment says, once per process. The library is process-wide, so every case runs in a fresh
// child process (cabinet_library_child) that reports each LoadLibraryExW call it made and what
// was loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "unpack/tests/cabinet_builder.h"
#include "testing/end_to_end.h"
#include "testing/files.h"
#include "testing/platform.h"
#include "testing/program_directory.h"
#include "testing/scratch_directory.h"

namespace {

struct ChildRun {
  DWORD exit_code = 0;
  std::string output;
};

// Runs the child with the given arguments and collects everything it prints.
ChildRun RunChild(const std::vector<std::wstring>& arguments) {
  std::wstring command_line = L"\"" + ProgramDirectory() + L"cabinet_library_child.exe\"";
  for (const std::wstring& argument : arguments) command_line += L" \"" + argument + L"\"";
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ChildRun run;
  run.exit_code = 0xFFFFFFFF;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return run;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(write_end);
  if (started) {
    char chunk[4096];
    DWORD read_bytes = 0;
    while (ReadFile(read_end, chunk, sizeof(chunk), &read_bytes, nullptr) && read_bytes != 0) {
      run.output.append(chunk, read_bytes);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(read_end);
  return run;
}

std::wstring EnvironmentValue(const wchar_t* name) {
  wchar_t value[MAX_PATH] = {};
  const DWORD units = GetEnvironmentVariableW(name, value, MAX_PATH);
  return units < MAX_PATH ? std::wstring(value, units) : std::wstring();
}

// The one LoadLibraryExW call the product makes: the library's name, searched for in the system
// directory alone (0x800 is LOAD_LIBRARY_SEARCH_SYSTEM32).
const std::string kSystemLoad = "load cabinet.dll flags 0x800 -> loaded 0";

std::wstring SystemLibrary() {
  wchar_t folder[MAX_PATH] = {};
  const UINT units = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, units < MAX_PATH ? units : 0) + L"\\cabinet.dll";
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A Wine DLL override that applies to the child program alone, in a registry key of its
// own, removed again when the holder goes.
class ChildAppOverride {
 public:
  ChildAppOverride(const wchar_t* library, const wchar_t* order) {
    Remove();  // left over from an interrupted run
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kOverrideKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
      return;
    }
    set_ =
        RegSetValueExW(key, library, 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                       static_cast<DWORD>((wcslen(order) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
  }
  ~ChildAppOverride() { Remove(); }
  bool IsSet() const { return set_; }

 private:
  static void Remove() {
    RegDeleteKeyW(HKEY_CURRENT_USER, kOverrideKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kAppKey);
  }

  static constexpr const wchar_t* kAppKey =
      L"Software\\Wine\\AppDefaults\\cabinet_library_child.exe";
  static constexpr const wchar_t* kOverrideKey =
      L"Software\\Wine\\AppDefaults\\cabinet_library_child.exe\\DllOverrides";
  bool set_ = false;
};

class CabinetLibraryTest : public ScratchTest {
 protected:
  void SetUp() override {
    windows_folder_ = EnvironmentValue(L"WINDIR");
    ASSERT_FALSE(windows_folder_.empty());
    content_ = std::string(3000, 'c');
    cabinet_path_ = scratch_.Join(L"setup.cab");
    ASSERT_TRUE(WriteWholeFile(cabinet_path_,
                               BuildCabinet(StoredCabinet({{"setup.exe", content_, 0, 0, 0}}))));
    destination_ = scratch_.Join(L"setup.exe");
    empty_folder_ = scratch_.Join(L"empty");
    ASSERT_TRUE(CreateDirectoryW(empty_folder_.c_str(), nullptr));
  }

  void TearDown() override {
    DeleteTestFile(cabinet_path_);
    RemoveDirectoryW(empty_folder_.c_str());
    ScratchTest::TearDown();
  }

  std::wstring windows_folder_;
  std::string content_;
  std::wstring cabinet_path_;
  std::wstring destination_;
  std::wstring empty_folder_;
};

// WINDIR and SYSTEMROOT are whatever the process that started the bootstrapper set: neither
// decides where the library comes from. Each row was once a case of a list of candidates
// expanded from them (a first candidate loaded once, a 260-unit expansion tried, a 261-unit one
// passed over, a folder without the library passed over, neither variable usable); each now
// shows the same one load from the system directory.
TEST_F(CabinetLibraryTest, TheSystemDirectorysLibraryIsLoadedOncePerProcessWhateverTheEnvironment) {
  const std::wstring library_suffix = L"\\system32\\cabinet.dll";
  // WINDIR values that, with library_suffix and a terminator, take exactly 260 and 261 units.
  const std::wstring windir_fits =
      L"C:\\" + std::wstring(260 - 1 - 3 - library_suffix.size(), L'f');
  const std::wstring windir_too_long = windir_fits + L"g";
  const std::wstring elsewhere = windows_folder_ + L"\\system32\\..";
  struct Row {
    const char* name;
    std::vector<std::wstring> settings;
    int expansions;
  };
  const Row rows[] = {
      {"environment as inherited, two expansions", {}, 2},
      {"WINDIR of 260 units with the library's path",
       {L"WINDIR=" + windir_fits, L"SYSTEMROOT=" + elsewhere},
       1},
      {"WINDIR of 261 units with the library's path",
       {L"WINDIR=" + windir_too_long, L"SYSTEMROOT=" + elsewhere},
       1},
      {"WINDIR names a folder without the library",
       {L"WINDIR=" + empty_folder_, L"SYSTEMROOT=" + elsewhere},
       1},
      {"neither variable names a usable folder",
       {L"WINDIR=" + windir_too_long, L"SYSTEMROOT=" + empty_folder_},
       1},
      {"neither variable set", {L"WINDIR=", L"SYSTEMROOT="}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::wstring> arguments = {cabinet_path_, destination_,
                                           std::to_wstring(row.expansions)};
    arguments.insert(arguments.end(), row.settings.begin(), row.settings.end());
    const ChildRun run = RunChild(arguments);
    EXPECT_EQ(run.exit_code, 0u);
    std::vector<std::string> report = {"loaded before: none", kSystemLoad};
    for (int expansion = 1; expansion <= row.expansions; ++expansion) {
      report.push_back("expand " + std::to_string(expansion) + ": true");
    }
    report.push_back("loaded after: " + ToUtf8(SystemLibrary()));
    EXPECT_EQ(run.output, Lines(report));
    EXPECT_EQ(ReadWholeFile(destination_), std::optional<std::string>(content_));
    EXPECT_TRUE(DeleteTestFile(destination_));
  }
}

// A cabinet.dll planted where WINDIR and SYSTEMROOT point (as a program of the user's can set
// them for an elevated run): its DllMain would leave a marker. Wine prefers its own cabinet.dll
// even when a file elsewhere is asked for by full path (testing/platform.h, kCabinetLibrary), so
// the child is given a native-first override, under which a load of the planted file by its path
// would run it as Windows would. The control shows that the marker library leaves its marker.
TEST_F(CabinetLibraryTest, ALibraryPlantedWhereTheEnvironmentPointsIsNeverLoaded) {
  ASSERT_TRUE(e2e::MarkerLibraryLeavesItsMarker(scratch_.Path() + L"\\"));
  const std::wstring planted_windows = scratch_.Join(L"planted");
  const std::wstring planted_system = planted_windows + L"\\system32";
  const std::wstring planted_library = planted_system + L"\\cabinet.dll";
  ASSERT_TRUE(CreateDirectoryW(planted_windows.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(planted_system.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW((ProgramDirectory() + L"planted_library.dll").c_str(),
                        planted_library.c_str(), TRUE));
  std::optional<ChildAppOverride> native_cabinet;
  if (platform::IsWine()) {
    native_cabinet.emplace(L"cabinet", L"native,builtin");
    ASSERT_TRUE(native_cabinet->IsSet());
  }
  const ChildRun run = RunChild({cabinet_path_, destination_, L"1", L"WINDIR=" + planted_windows,
                                 L"SYSTEMROOT=" + planted_windows});
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.output, Lines({"loaded before: none", kSystemLoad, "expand 1: true",
                               "loaded after: " + ToUtf8(SystemLibrary())}));
  EXPECT_EQ(ReadWholeFile(destination_), std::optional<std::string>(content_));
  EXPECT_FALSE(PathExists(planted_library + L".loaded"));
  EXPECT_TRUE(DeleteTestFile(destination_));
  DeleteTestFile(planted_library + L".loaded");
  EXPECT_TRUE(DeleteTestFile(planted_library));
  EXPECT_TRUE(RemoveDirectoryW(planted_system.c_str()));
  EXPECT_TRUE(RemoveDirectoryW(planted_windows.c_str()));
  DeleteTestFile(scratch_.Path() + L"\\planted_probe.dll.loaded");
  DeleteTestFile(scratch_.Path() + L"\\planted_probe.dll");
}

TEST_F(CabinetLibraryTest, LibraryWithoutTheEntryPointsStaysLoadedAndExpandsNothing) {
  // A cabinet.dll that exports FDICreate alone, handed to the product by the child's loader hook
  // in place of the system's.
  const std::wstring fake_folder = scratch_.Join(L"fake");
  const std::wstring fake_library = fake_folder + L"\\cabinet.dll";
  ASSERT_TRUE(CreateDirectoryW(fake_folder.c_str(), nullptr));
  ASSERT_TRUE(
      CopyFileW((ProgramDirectory() + L"fake_cabinet.dll").c_str(), fake_library.c_str(), TRUE));
  // Wine prefers its own built-in cabinet.dll even when asked for another file by full path
  // (testing/platform.h, kCabinetLibrary). A native-first override for cabinet, for the child
  // program alone and only for this run, makes it load the file itself, as Windows does.
  std::optional<ChildAppOverride> native_cabinet;
  if (platform::IsWine()) {
    native_cabinet.emplace(L"cabinet", L"native");
    ASSERT_TRUE(native_cabinet->IsSet());
  }
  const ChildRun run =
      RunChild({cabinet_path_, destination_, L"2", L"CABINET_CHILD_SUBSTITUTE=" + fake_library});
  EXPECT_EQ(run.exit_code, 0u);
  // The second expansion finds the library loaded and does not load it again.
  EXPECT_EQ(run.output, Lines({"loaded before: none", kSystemLoad, "expand 1: false",
                               "expand 2: false", "loaded after: " + ToUtf8(fake_library)}));
  EXPECT_FALSE(PathExists(destination_));
  EXPECT_TRUE(DeleteTestFile(fake_library));
  EXPECT_TRUE(RemoveDirectoryW(fake_folder.c_str()));
}

}  // namespace

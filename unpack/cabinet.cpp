// ExpandCabinet: loads cabinet.dll once per process and drives FDICopy over one cabinet.
#include "unpack/cabinet.h"

#include <windows.h>

#include <fdi.h>

#include "base/process_heap_block.h"
#include "unpack/cabinet_callbacks.h"

namespace {

// Process-wide: the library stays loaded until the process ends; the entry points are looked
// up again on every expansion.
HMODULE cabinet_module = nullptr;
// The three FDI entry points, in this order.
constexpr const char* kEntryPointNames[] = {"FDICreate", "FDIDestroy", "FDICopy"};
enum EntryPoint { kFdiCreate, kFdiDestroy, kFdiCopy };
FARPROC entry_points[3] = {};

// True when cabinet.dll is loaded, now or by an earlier call. Only the system directory, as
// Windows knows it, is searched: never the executable's folder, the current directory, or a folder
// that the environment names (WINDIR and SYSTEMROOT are whatever the starting process set).
bool LoadCabinetLibrary() {
  if (cabinet_module == nullptr) {
    cabinet_module = LoadLibraryExW(L"cabinet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  return cabinet_module != nullptr;
}

// A path with a lone surrogate has no UTF-8 form: converted with U+FFFD in its place it would name
// another folder, so such a path fails instead.
constexpr DWORD kLosslessOnly = WC_ERR_INVALID_CHARS;

// The entry point found last for which, as the function it is.
template <typename Function>
Function Entry(EntryPoint which) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(entry_points[which]));
}

// True when all three FDI entry points were found in the loaded library.
bool ResolveEntryPoints() {
  for (int which = kFdiCreate; which <= kFdiCopy; ++which) {
    entry_points[which] = GetProcAddress(cabinet_module, kEntryPointNames[which]);
    if (entry_points[which] == nullptr) return false;
  }
  return true;
}

// Index of the last backslash after unit 0, or 0 when there is none.
int FindDirectoryEnd(const wchar_t* cabinet_path) {
  const int path_units = lstrlenW(cabinet_path);
  for (int index = path_units - 1; index >= 1; --index) {
    if (cabinet_path[index] == L'\\') return index;
  }
  return 0;
}

// The first units of text in UTF-8 with a terminator added, in block; false when they convert to
// nothing (there are none, or they have no exact UTF-8 form) or no block can be had.
bool ConvertToUtf8(const wchar_t* text, int units, ProcessHeapBlock<char>& block) {
  // A unit takes at most three bytes (a surrogate pair four for its two units), so one
  // conversion into a block of that size does; with an explicit length the count has no
  // terminator.
  const int room = 3 * units;
  block.Reset(AllocateUnits<char>(static_cast<size_t>(room) + 1));
  if (!block) return false;
  char* const converted = block.Get();
  const int bytes =
      WideCharToMultiByte(CP_UTF8, kLosslessOnly, text, units, converted, room, nullptr, nullptr);
  if (bytes == 0) return false;
  converted[bytes] = 0;
  return true;
}

// Runs the library over the cabinet and keeps the destination only when its first file was
// finished; otherwise no file is left at the destination path.
bool CopyFirstFile(char* cabinet_name, char* cabinet_directory, const wchar_t* cabinet_path,
                   const wchar_t* destination_path) {
  ERF error_record = {};  // the library fills it on failure; never read
  const HFDI context = Entry<decltype(&FDICreate)>(kFdiCreate)(
      CabinetAlloc, CabinetFree, CabinetOpen, CabinetRead, CabinetWrite, CabinetClose, CabinetSeek,
      cpuUNKNOWN, &error_record);
  if (context == nullptr) return false;
  CabinetSession session;
  session.cabinet_path = cabinet_path;
  session.destination_path = destination_path;
  // The session tells whether the first file was finished; FDICopy reports failure even then,
  // because the notification stops it after that file.
  expanding_session = &session;
  static_cast<void>(Entry<decltype(&FDICopy)>(kFdiCopy)(context, cabinet_name, cabinet_directory, 0,
                                                        CabinetNotify, nullptr, &session));
  expanding_session = nullptr;
  static_cast<void>(Entry<decltype(&FDIDestroy)>(kFdiDestroy)(context));
  if (session.completed) {
    // The file is complete either way; a failed flush does not change the result.
    static_cast<void>(FlushFileBuffers(session.file.Handle()));
  } else if (session.file.IsOpen()) {
    // If the mark cannot be set there is nothing further to try.
    static_cast<void>(session.file.DeleteOnClose());
  }
  session.file.Close();
  return session.completed;
}

}  // namespace

// Out of line: inlined into the unpack stage, each of its ways out would take its own copy of
// the caller's steps after it (about 240 bytes more code).
[[gnu::noinline]] bool ExpandCabinet(const wchar_t* cabinet_path, const wchar_t* destination_path) {
  if (!LoadCabinetLibrary()) return false;
  if (!ResolveEntryPoints()) return false;
  const int directory_end = FindDirectoryEnd(cabinet_path);
  if (directory_end == 0) return false;
  // Declared in this order, the directory's block is freed before the file name's.
  ProcessHeapBlock<char> name_utf8;
  ProcessHeapBlock<char> directory_utf8;
  // The directory keeps its trailing backslash; an empty file name converts to nothing.
  const wchar_t* const file_name = cabinet_path + directory_end + 1;
  if (!ConvertToUtf8(cabinet_path, directory_end + 1, directory_utf8) ||
      !ConvertToUtf8(file_name, lstrlenW(file_name), name_utf8)) {
    return false;
  }
  return CopyFirstFile(name_utf8.Get(), directory_utf8.Get(), cabinet_path, destination_path);
}

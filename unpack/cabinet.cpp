// ExpandCabinet: loads cabinet.dll once per process and drives FDICopy over one cabinet.
#include "unpack/cabinet.h"

#include <windows.h>

#include <fdi.h>

#include "unpack/cabinet_callbacks.h"

namespace {

// Process-wide: the library stays loaded until the process ends; the entry points are looked
// up again on every expansion.
HMODULE cabinet_module = nullptr;
decltype(&FDICreate) fdi_create = nullptr;
decltype(&FDIDestroy) fdi_destroy = nullptr;
decltype(&FDICopy) fdi_copy = nullptr;

// True when cabinet.dll is loaded, now or by an earlier call. Only the system directory, as
// Windows knows it, is searched: never the executable's folder, the current directory, or a folder
// that the environment names (WINDIR and SYSTEMROOT are whatever the starting process set).
bool LoadCabinetLibrary() {
  if (cabinet_module == nullptr) {
    cabinet_module = LoadLibraryExW(L"cabinet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  return cabinet_module != nullptr;
}

template <typename Function>
Function ResolveEntryPoint(const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(cabinet_module, name)));
}

// The result of an expansion that failed before a finished file could be held: false, with no
// Windows error, which only a failed hold has.
bool ExpansionFailed() {
  SetLastError(ERROR_SUCCESS);
  return false;
}

// True when all three FDI entry points were found in the loaded library.
bool ResolveEntryPoints() {
  fdi_create = ResolveEntryPoint<decltype(fdi_create)>("FDICreate");
  fdi_destroy = ResolveEntryPoint<decltype(fdi_destroy)>("FDIDestroy");
  fdi_copy = ResolveEntryPoint<decltype(fdi_copy)>("FDICopy");
  return fdi_create != nullptr && fdi_destroy != nullptr && fdi_copy != nullptr;
}

// True when the path has a folder (a backslash after unit 0) and a file name after it: a bare
// or relative name never reaches a cabinet in the current directory.
bool HasFolderAndName(const wchar_t* cabinet_path) {
  const int path_units = lstrlenW(cabinet_path);
  for (int index = path_units - 1; index >= 1; --index) {
    if (cabinet_path[index] == L'\\') return index + 1 < path_units;
  }
  return false;
}

// What the library is told the cabinet is called and where it lies. It only joins the two and
// hands the result to CabinetOpen, which opens the session's own UTF-16 path whatever it is
// given; a short fixed text keeps the library's own length limit (its joined path must fit in
// 256 bytes) away from the real path, which may be deep or in any script. Never written; the
// library's parameters are not const.
char kLibraryCabinetFolder[] = ".\\";
char kLibraryCabinetName[] = "setup.cab";

// Runs the library over the cabinet and holds the destination only when its first file was
// finished; otherwise no file is left at the destination path. The last error is the hold's, or
// ERROR_SUCCESS when the expansion failed.
bool CopyFirstFile(const wchar_t* cabinet_path, const wchar_t* destination_path, FileHandle& hold) {
  ERF error_record = {};  // the library fills it on failure; never read
  const HFDI context = fdi_create(CabinetAlloc, CabinetFree, CabinetOpen, CabinetRead, CabinetWrite,
                                  CabinetClose, CabinetSeek, cpuUNKNOWN, &error_record);
  if (context == nullptr) return ExpansionFailed();
  CabinetSession session;
  session.cabinet_path = cabinet_path;
  session.destination_path = destination_path;
  // The session tells whether the first file was finished; FDICopy reports failure even then,
  // because the notification stops it after that file.
  expanding_session = &session;
  static_cast<void>(fdi_copy(context, kLibraryCabinetName, kLibraryCabinetFolder, 0, CabinetNotify,
                             nullptr, &session));
  expanding_session = nullptr;
  static_cast<void>(fdi_destroy(context));
  if (!session.completed) {
    session.file.Discard();
    return ExpansionFailed();
  }
  // The file is complete either way; a failed flush does not change the result.
  static_cast<void>(FlushFileBuffers(session.file.Handle()));
  return session.file.Hold(hold);
}

}  // namespace

// Out of line: inlined into the unpack stage, each of its ways out would take its own copy of
// the caller's steps after it.
[[gnu::noinline]] bool ExpandCabinet(const wchar_t* cabinet_path, const wchar_t* destination_path,
                                     FileHandle& hold) {
  if (!LoadCabinetLibrary() || !ResolveEntryPoints() || !HasFolderAndName(cabinet_path)) {
    return ExpansionFailed();
  }
  return CopyFirstFile(cabinet_path, destination_path, hold);
}

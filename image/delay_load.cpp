// The delay-load helper the linker's import thunks call: finds a delay-loaded function on each
// call, loading its DLL from the system directory only; and the release of those DLLs.
#include "driver/delay_loaded_libraries.h"

#include <windows.h>
#include <delayimp.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

template <typename T>
T* FromRva(DWORD rva) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(&__ImageBase) + rva);
}

// The status a delay-load failure raises, as the platform's own helper does; unhandled, it ends
// the process with that status as its exit code.
[[noreturn]] void RaiseDelayLoadFailure(DWORD error) {
  RaiseException(VcppException(ERROR_SEVERITY_ERROR, error), 0, 0, nullptr);
  ExitProcess(VcppException(ERROR_SEVERITY_ERROR, error));
}

LPCSTR ImportName(const IMAGE_THUNK_DATA& name_entry) {
  if (IMAGE_SNAP_BY_ORDINAL(name_entry.u1.Ordinal)) {
    return reinterpret_cast<LPCSTR>(IMAGE_ORDINAL(name_entry.u1.Ordinal));
  }
  return FromRva<IMAGE_IMPORT_BY_NAME>(static_cast<DWORD>(name_entry.u1.AddressOfData))->Name;
}

}  // namespace

extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* iat_entry) {
  HMODULE* module_slot = FromRva<HMODULE>(descriptor->rvaHmod);
  if (*module_slot == nullptr) {
    // Never the application directory: a DLL planted beside the executable must not load.
    HMODULE module = LoadLibraryExA(FromRva<const char>(descriptor->rvaDLLName), nullptr,
                                    LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) RaiseDelayLoadFailure(ERROR_MOD_NOT_FOUND);
    *module_slot = module;
  }
  FARPROC* first_entry = FromRva<FARPROC>(descriptor->rvaIAT);
  const IMAGE_THUNK_DATA* names = FromRva<IMAGE_THUNK_DATA>(descriptor->rvaINT);
  FARPROC function = GetProcAddress(*module_slot, ImportName(names[iat_entry - first_entry]));
  if (function == nullptr) RaiseDelayLoadFailure(ERROR_PROC_NOT_FOUND);
  // The import slot keeps its thunk, so every call comes back here: after a release no slot
  // points into the freed DLL, and the next call loads it again the same way. (Each function is
  // called about once a run; binding the slot would save nothing.)
  return function;
}

void ReleaseDelayLoadedLibraries() {
  const auto& headers = *FromRva<const IMAGE_NT_HEADERS>(__ImageBase.e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  if (directory.Size == 0) return;
  for (auto* descriptor = FromRva<const ImgDelayDescr>(directory.VirtualAddress);
       descriptor->rvaDLLName != 0; ++descriptor) {
    HMODULE* module_slot = FromRva<HMODULE>(descriptor->rvaHmod);
    if (*module_slot == nullptr) continue;
    // Drops the reference the helper took; the DLL, and what it alone pulled in, go when no
    // other reference holds them. A failure leaves the handle valid: nothing to undo.
    static_cast<void>(FreeLibrary(*module_slot));
    *module_slot = nullptr;
  }
}

// The delay-load helper the linker's import thunks call: binds a delay-loaded function on its
// first call, loading its DLL from the system directory only.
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
  *iat_entry = function;
  return function;
}

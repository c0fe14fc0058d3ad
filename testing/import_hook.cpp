// Import-table hooking within the running program's own image.
#include "testing/import_hook.h"

#include <windows.h>

#include <string.h>

namespace {

// The import-table slot through which the main image calls function_name of dll_name.
void** FindImportSlot(const char* dll_name, const char* function_name) {
  // The module handle of the program is its load address, and the table's relative addresses are
  // added to it.
  auto* const image = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* descriptor =
           reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(image + imports.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    // DLL names are compared without regard to case, function names exactly.
    if (_stricmp(reinterpret_cast<const char*>(image + descriptor->Name), dll_name) != 0) continue;
    const DWORD names_rva = descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk
                                                                : descriptor->FirstThunk;
    // The two arrays run in parallel: the name at index i belongs to the address at index i, so
    // both pointers advance together.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(image + names_rva);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(image + descriptor->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal carries no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(by_name->Name), function_name) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

// The page holding the slot may be read-only, so it is made writable for the store and then given
// back its former protection.
bool WriteSlot(void** slot, void* value) {
  DWORD old_protection = 0;
  if (!VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old_protection)) return false;
  *slot = value;
  DWORD ignored = 0;
  VirtualProtect(slot, sizeof(*slot), old_protection, &ignored);
  return true;
}

}  // namespace

// The old address is read before the slot is overwritten. The members are set only after the write
// succeeded, so a hook that was not installed leaves the destructor nothing to undo.
ImportHook::ImportHook(const char* dll_name, const char* function_name, void* replacement) {
  void** const slot = FindImportSlot(dll_name, function_name);
  if (slot == nullptr) return;
  void* const original = *slot;
  if (!WriteSlot(slot, replacement)) return;
  slot_ = slot;
  original_ = original;
}

// The saved address is written back without checking what the slot holds now, so hooks on the same
// function must be destroyed in reverse order of creation.
ImportHook::~ImportHook() {
  if (slot_ != nullptr) WriteSlot(slot_, original_);
}

// Hooks on ADVAPI32, KERNEL32 and ntdll calls of the work-directory code, installed in the test
// program's import table.
#include "workdir/tests/platform_calls.h"

#include <sddl.h>

namespace {

// Import entries are swapped for hooks that forward to the real functions and, while recording,
// inject failures, script results and keep a ledger of resources. The hooks are plain functions
// without an object, so they reach the active record through this pointer; while it is null they
// only forward. A recorder is constructed to install the hooks, started, stopped after the tested
// code has run, and then asked for its imbalance.
PlatformCallRecord* g_record = nullptr;  // set while recording
// The recorder that owns the hooks. A second one alive at the same time installs none, and its
// AllInstalled returns false.
const PlatformCallRecorder* g_installed = nullptr;

// The addresses held by the import entries before the swap. Hooks must forward through these: a
// call by name would go through the swapped entry and come back to the hook.
struct Originals {
  decltype(&OpenProcessToken) open_process_token = nullptr;
  decltype(&GetTokenInformation) get_token_information = nullptr;
  decltype(&ConvertSidToStringSidW) sid_to_string = nullptr;
  decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorW) descriptor_from_text = nullptr;
  decltype(&LocalAlloc) local_alloc = nullptr;
  decltype(&LocalFree) local_free = nullptr;
  decltype(&CloseHandle) close_handle = nullptr;
  decltype(&NtCreateFile) nt_create_file = nullptr;
  BOOLEAN(WINAPI* random)(PVOID, ULONG) = nullptr;
} g_originals;

// The injected failure is not used up: each call of the chosen kind fails for as long as the
// record names it.
bool Fails(FailingCall call) {
  if (g_record == nullptr || g_record->failing != call) return false;
  SetLastError(g_record->injected_error);
  return true;
}

// Indexing creates a missing entry with zero releases, and adding 0 leaves an existing count as it
// is. Handles and memory blocks share the one map, keyed by value.
void Acquired(const void* resource) {
  if (g_record != nullptr && resource != nullptr) g_record->acquired[resource] += 0;
}

// A null, or a resource obtained before recording started, has no entry and so counts as an
// unknown release.
void Released(const void* resource) {
  if (g_record == nullptr) return;
  const auto found = g_record->acquired.find(resource);
  if (found == g_record->acquired.end()) {
    ++g_record->unknown_releases;
  } else {
    ++found->second;
  }
}

BOOL WINAPI HookOpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (Fails(FailingCall::kOpenProcessToken)) return FALSE;
  const BOOL opened = g_originals.open_process_token(process, access, token);
  if (opened) Acquired(*token);
  return opened;
}

BOOL WINAPI HookGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer,
                                    DWORD size, PDWORD returned) {
  // A null buffer marks the call that asks only for the size, so the two steps can be made to fail
  // separately.
  if (Fails(buffer == nullptr ? FailingCall::kTokenSizeQuery : FailingCall::kTokenOwnerQuery)) {
    *returned = 0;
    return FALSE;
  }
  return g_originals.get_token_information(token, kind, buffer, size, returned);
}

HLOCAL WINAPI HookLocalAlloc(UINT flags, SIZE_T size) {
  if (Fails(FailingCall::kLocalAlloc)) return nullptr;
  const HLOCAL block = g_originals.local_alloc(flags, size);
  Acquired(block);
  return block;
}

BOOL WINAPI HookSidToString(PSID sid, LPWSTR* text) {
  if (Fails(FailingCall::kSidToString)) return FALSE;
  if (g_record != nullptr && g_record->failing == FailingCall::kSidTooLong) {
    // One unit more than the 194 that the descriptor text leaves for the SID.
    const std::wstring long_sid = L"S-1-5-21" + std::wstring(187, L'7');
    *text = static_cast<LPWSTR>(g_originals.local_alloc(LPTR, (long_sid.size() + 1) * 2));
    if (*text == nullptr) return FALSE;
    long_sid.copy(*text, long_sid.size());
    Acquired(*text);
    return TRUE;
  }
  const BOOL converted = g_originals.sid_to_string(sid, text);
  if (converted) Acquired(*text);
  return converted;
}

BOOL WINAPI HookDescriptorFromText(LPCWSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor,
                                   PULONG size) {
  if (Fails(FailingCall::kDescriptorFromText)) return FALSE;
  const BOOL converted = g_originals.descriptor_from_text(text, revision, descriptor, size);
  if (converted) Acquired(*descriptor);
  return converted;
}

HLOCAL WINAPI HookLocalFree(HLOCAL block) {
  Released(block);
  return g_originals.local_free(block);
}

BOOL WINAPI HookCloseHandle(HANDLE handle) {
  Released(handle);
  return g_originals.close_handle(handle);
}

NTSTATUS NTAPI HookNtCreateFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                PIO_STATUS_BLOCK io_status, PLARGE_INTEGER allocation_size,
                                ULONG file_attributes, ULONG sharing, ULONG disposition,
                                ULONG options, PVOID ea_buffer, ULONG ea_length) {
  if (g_record == nullptr) {
    return g_originals.nt_create_file(handle, access, attributes, io_status, allocation_size,
                                      file_attributes, sharing, disposition, options, ea_buffer,
                                      ea_length);
  }
  DirectoryCall call;
  const UNICODE_STRING* name = attributes->ObjectName;
  // Length counts bytes and the buffer need not be terminated, so the name is taken by its length.
  call.object_name.assign(name->Buffer, name->Length / sizeof(wchar_t));
  call.attributes_length = attributes->Length;
  call.has_root_directory = attributes->RootDirectory != nullptr;
  call.object_attributes = attributes->Attributes;
  call.has_descriptor = attributes->SecurityDescriptor != nullptr;
  call.access = access;
  call.sharing = sharing;
  call.disposition = disposition;
  call.options = options;
  // Scripted statuses are used up one per call, front first, and leave handle and io_status
  // unwritten. Once they run out, calls reach the system again.
  if (!g_record->create_failures.empty()) {
    call.status = g_record->create_failures.front();
    g_record->create_failures.pop_front();
  } else {
    call.status = g_originals.nt_create_file(handle, access, attributes, io_status, allocation_size,
                                             file_attributes, sharing, disposition, options,
                                             ea_buffer, ea_length);
  }
  call.created = NT_SUCCESS(call.status);
  g_record->directory_calls.push_back(call);
  // Runs after the directory exists but before the caller gets the status, so a test can act in
  // that gap. The call is already logged, so directories created here are listed after it.
  if (call.created && g_record->after_created) {
    // Taken out first: what it does may create directories itself.
    const std::function<void(const std::wstring&)> after_created =
        std::move(g_record->after_created);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly to keep the
    // callback to one run.
    g_record->after_created = nullptr;
    // The Windows path: the name without its "\\??\\".
    after_created(call.object_name.substr(call.object_name.rfind(L"\\??\\", 0) == 0 ? 4 : 0));
  }
  return call.status;
}

BOOLEAN WINAPI HookRandom(PVOID buffer, ULONG size) {
  if (g_record == nullptr) return g_originals.random(buffer, size);
  ++g_record->random_draws;
  // Script entries are four bytes long, so a request of another size gets real random bytes and
  // uses up none. The draw is counted either way.
  if (g_record->random_script.empty() || size != 4) return g_originals.random(buffer, size);
  const std::array<uint8_t, 4> bytes = g_record->random_script.front();
  g_record->random_script.pop_front();
  memcpy(buffer, bytes.data(), bytes.size());
  return TRUE;
}

// Function is deduced from both the replacement and the original, so a hook whose signature
// differs does not compile. The original is stored only after the swap, so nothing between the two
// statements may call the hooked function.
template <typename Function>
void Install(std::vector<std::unique_ptr<ImportHook>>& hooks, const char* dll, const char* name,
             Function replacement, Function& original) {
  hooks.push_back(std::make_unique<ImportHook>(dll, name, reinterpret_cast<void*>(replacement)));
  original = hooks.back()->Original<Function>();
}

}  // namespace

PlatformCallRecorder::PlatformCallRecorder() {
  if (g_installed != nullptr) return;
  g_installed = this;
  Install(hooks_, "advapi32.dll", "OpenProcessToken", &HookOpenProcessToken,
          g_originals.open_process_token);
  Install(hooks_, "advapi32.dll", "GetTokenInformation", &HookGetTokenInformation,
          g_originals.get_token_information);
  Install(hooks_, "advapi32.dll", "ConvertSidToStringSidW", &HookSidToString,
          g_originals.sid_to_string);
  Install(hooks_, "advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorW",
          &HookDescriptorFromText, g_originals.descriptor_from_text);
  // SystemFunction036 is the name under which advapi32.dll exports RtlGenRandom.
  Install(hooks_, "advapi32.dll", "SystemFunction036", &HookRandom, g_originals.random);
  Install(hooks_, "kernel32.dll", "LocalAlloc", &HookLocalAlloc, g_originals.local_alloc);
  Install(hooks_, "kernel32.dll", "LocalFree", &HookLocalFree, g_originals.local_free);
  Install(hooks_, "kernel32.dll", "CloseHandle", &HookCloseHandle, g_originals.close_handle);
  Install(hooks_, "ntdll.dll", "NtCreateFile", &HookNtCreateFile, g_originals.nt_create_file);
}

// Recording stops first, so no hook writes to a record that is going away. The entries are
// restored before g_installed is cleared, so the next recorder saves the real addresses and not
// the hooks.
PlatformCallRecorder::~PlatformCallRecorder() {
  Stop();
  hooks_.clear();
  if (g_installed == this) g_installed = nullptr;
}

bool PlatformCallRecorder::AllInstalled() const {
  if (hooks_.empty()) return false;
  for (const auto& hook : hooks_) {
    if (!hook->IsInstalled()) return false;
  }
  return true;
}

// The record is not cleared, so a second start adds to what the first one gathered.
void PlatformCallRecorder::Start() { g_record = &record_; }

void PlatformCallRecorder::Stop() {
  if (g_record == &record_) g_record = nullptr;
}

// Empty when each acquired resource was released exactly once and nothing else was released. A
// count of 0 is a leak, 2 a double release.
std::string PlatformCallRecorder::Unbalanced() const {
  std::string problems;
  for (const auto& [resource, releases] : record_.acquired) {
    if (releases != 1) {
      problems += "a resource released " + std::to_string(releases) + " times; ";
    }
  }
  if (record_.unknown_releases != 0) {
    problems += std::to_string(record_.unknown_releases) + " releases of what was not acquired";
  }
  return problems;
}

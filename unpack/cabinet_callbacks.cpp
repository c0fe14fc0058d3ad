// The callbacks through which the FDI library allocates, reads the cabinet and writes its
// first file, and the notification handler that decides where that file goes.
#include "unpack/cabinet_callbacks.h"

#include "base/nt_file.h"
#include "runlog/run_log.h"

namespace {

// The C runtime's open flags that ask for more than reading: _O_WRONLY, _O_RDWR, _O_CREAT.
constexpr int kOpenBeyondReading = 0x0001 | 0x0002 | 0x0100;

// The library's seek types are the C runtime's SEEK_SET, SEEK_CUR and SEEK_END.
static_assert(FILE_BEGIN == 0 && FILE_CURRENT == 1 && FILE_END == 2);

// Only read-only, hidden, system and archive carry over from a cabinet entry.
constexpr ULONG kCarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
static_assert(kCarriedAttributes == 0x27);

// Notification results.
constexpr INT_PTR kGoOn = 0;
constexpr INT_PTR kStop = -1;
// An open's result when no file was opened: INVALID_HANDLE_VALUE as the library sees it.
constexpr INT_PTR kNoFile = -1;

HANDLE AsHandle(INT_PTR hf) { return reinterpret_cast<HANDLE>(hf); }

// fdintCOPY_FILE: the destination is created whatever the file is called inside the cabinet,
// and the library writes through, and closes, a duplicate of its handle.
INT_PTR BeginFirstFile(CabinetSession& session, const FDINOTIFICATION& notification) {
  // Some FDI implementations (Wine's) take the -1 after the first file as success and go on
  // to the next one: skipping it (0) keeps the finished destination as it is.
  if (session.completed) return kGoOn;
  // A failed creation leaves nothing held, so the duplicate below fails and stops the library.
  static_cast<void>(session.file.Create(session.destination_path));
  session.announced_bytes = static_cast<uint32_t>(notification.cb);
  // INVALID_HANDLE_VALUE is -1, the library's stop.
  return reinterpret_cast<INT_PTR>(session.file.Duplicate());
}

// True when the file behind hf holds exactly the bytes the cabinet announced for it. Some FDI
// implementations (Wine's) report the end of a file also when its data could not be expanded.
bool HoldsAnnouncedBytes(HANDLE file, uint32_t announced_bytes) {
  LARGE_INTEGER size = {};
  return GetFileSizeEx(file, &size) && size.QuadPart == announced_bytes;
}

// The cabinet entry's DOS date and time, read as local time, as a UTC NT time; 0 (leave the
// time unchanged) when either conversion fails.
LARGE_INTEGER EntryCreationTime(USHORT date, USHORT time) {
  LARGE_INTEGER creation_time = {};
  FILETIME local_time = {};
  FILETIME utc_time = {};
  if (DosDateTimeToFileTime(date, time, &local_time) &&
      LocalFileTimeToFileTime(&local_time, &utc_time)) {
    creation_time.LowPart = utc_time.dwLowDateTime;
    creation_time.HighPart = static_cast<LONG>(utc_time.dwHighDateTime);
  }
  return creation_time;
}

// fdintCLOSE_FILE_INFO: gives the finished file the entry's creation time and attributes,
// closes the library's duplicate and stops the library after this first file.
INT_PTR FinishFirstFile(CabinetSession& session, const FDINOTIFICATION& notification) {
  const HANDLE file = AsHandle(notification.hf);
  if (!HoldsAnnouncedBytes(file, session.announced_bytes)) {
    // Not finished: the library's handle goes, the session's decides the file's fate.
    static_cast<void>(CloseHandle(file));
    return kStop;
  }
  // Zero times and zero attributes leave those items as they are.
  FILE_BASIC_INFORMATION basic_information;
  FillBytes(&basic_information, 0, sizeof(basic_information));
  basic_information.CreationTime = EntryCreationTime(notification.date, notification.time);
  basic_information.FileAttributes = notification.attribs & kCarriedAttributes;
  IO_STATUS_BLOCK io_status = {};
  // Times and attributes are a courtesy: a failure here does not undo the finished file.
  static_cast<void>(NtSetInformationFile(file, &io_status, &basic_information,
                                         sizeof(basic_information), FileBasicInformation));
  // The session's own handle keeps the file open for the flush-or-delete decision.
  static_cast<void>(CloseHandle(file));
  session.completed = true;
  LogCabinetExpanded(session.destination_path, session.announced_bytes);
  return kStop;
}

}  // namespace

CabinetSession* expanding_session = nullptr;

void* DIAMONDAPI CabinetAlloc(ULONG cb) { return HeapAlloc(GetProcessHeap(), 0, cb); }

void DIAMONDAPI CabinetFree(void* pv) { HeapFree(GetProcessHeap(), 0, pv); }

INT_PTR DIAMONDAPI CabinetOpen(char* /*name*/, int oflag, int /*pmode*/) {
  // The name is the library's UTF-8 copy of the path and may not name the same file: a lossy
  // conversion or a name the library made up would lead to another folder's cabinet.
  if (expanding_session == nullptr || (oflag & kOpenBeyondReading) != 0) return kNoFile;
  const HANDLE file = CreateFileW(expanding_session->cabinet_path, GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  return reinterpret_cast<INT_PTR>(file);  // INVALID_HANDLE_VALUE is the library's -1
}

UINT DIAMONDAPI CabinetRead(INT_PTR hf, void* pv, UINT cb) {
  DWORD read_bytes = 0;
  if (!ReadFile(AsHandle(hf), pv, cb, &read_bytes, nullptr)) return static_cast<UINT>(-1);
  return read_bytes;
}

UINT DIAMONDAPI CabinetWrite(INT_PTR hf, void* pv, UINT cb) {
  DWORD written_bytes = 0;
  if (!WriteFile(AsHandle(hf), pv, cb, &written_bytes, nullptr)) return static_cast<UINT>(-1);
  return written_bytes;
}

int DIAMONDAPI CabinetClose(INT_PTR hf) { return CloseHandle(AsHandle(hf)) ? 0 : -1; }

LONG DIAMONDAPI CabinetSeek(INT_PTR hf, LONG dist, int seektype) {
  // The low 32 bits of the new position, or INVALID_SET_FILE_POINTER.
  return static_cast<LONG>(
      SetFilePointer(AsHandle(hf), dist, nullptr, static_cast<DWORD>(seektype)));
}

INT_PTR DIAMONDAPI CabinetNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification) {
  switch (type) {
    case fdintCABINET_INFO:
    case fdintENUMERATE:
      return kGoOn;
    case fdintCOPY_FILE:
      return BeginFirstFile(*static_cast<CabinetSession*>(notification->pv), *notification);
    case fdintCLOSE_FILE_INFO:
      return FinishFirstFile(*static_cast<CabinetSession*>(notification->pv), *notification);
    case fdintPARTIAL_FILE:  // the first file begins in an earlier cabinet
    case fdintNEXT_CABINET:  // the first file goes on into a later cabinet
    default:
      return kStop;
  }
}

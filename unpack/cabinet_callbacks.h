// CabinetSession and the memory, file and notification callbacks handed to the FDI library.
#pragma once

#include <windows.h>

#include <fdi.h>
#include <stdint.h>

#include "unpack/output_file.h"

// What one expansion shares with its callbacks: the notification callback receives it as the
// notification's pv, CabinetOpen through expanding_session. The destination is created when the
// cabinet's first file begins.
struct CabinetSession {
  const wchar_t* cabinet_path = nullptr;      // the caller's; not owned, not copied
  const wchar_t* destination_path = nullptr;  // the caller's; not owned, not copied
  OutputFile file;
  bool completed = false;  // set when the first file has been finished
  // The first file's size as the cabinet announces it; the file counts as finished only when
  // that many bytes were written.
  uint32_t announced_bytes = 0;
};

// The session whose cabinet the library is reading, for the length of one FDICopy; null otherwise.
extern CabinetSession* expanding_session;

// Memory from the process heap.
void* DIAMONDAPI CabinetAlloc(ULONG cb);
void DIAMONDAPI CabinetFree(void* pv);

// File access for the library. Handles travel as INT_PTR; -1 is INVALID_HANDLE_VALUE and
// reports a failed open. Read and write report failure as 0xFFFFFFFF, close as -1, seek as
// INVALID_SET_FILE_POINTER.
// CabinetOpen opens the expanding session's cabinet, by the session's own UTF-16 path, for
// reading, whatever name the library passes; an open for writing or creating, or one without a
// session, fails.
INT_PTR DIAMONDAPI CabinetOpen(char* name, int oflag, int pmode);
UINT DIAMONDAPI CabinetRead(INT_PTR hf, void* pv, UINT cb);
UINT DIAMONDAPI CabinetWrite(INT_PTR hf, void* pv, UINT cb);
int DIAMONDAPI CabinetClose(INT_PTR hf);
LONG DIAMONDAPI CabinetSeek(INT_PTR hf, LONG dist, int seektype);

// Writes the cabinet's first file to the session's destination and stops the library after it;
// -1 stops the library, 0 lets it go on.
INT_PTR DIAMONDAPI CabinetNotify(FDINOTIFICATIONTYPE type, PFDINOTIFICATION notification);

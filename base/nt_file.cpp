// The delete-on-close request, made through the disposition record.
#include "base/nt_file.h"

uint32_t MarkDeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFORMATION disposition = {};
  disposition.DoDeleteFile = TRUE;
  IO_STATUS_BLOCK io_status = {};
  const NTSTATUS status = NtSetInformationFile(file, &io_status, &disposition, sizeof(disposition),
                                               FileDispositionInformation);
  // Informational statuses are successes too.
  if (NT_SUCCESS(status)) return ERROR_SUCCESS;
  return RtlNtStatusToDosError(status);
}

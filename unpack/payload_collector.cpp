// PayloadCollector: the role of each payload resource, decided by its name's prefix.
#include "unpack/payload_collector.h"

#include <windows.h>

// Sorts each enumerated name by prefix and lets Record store it through references the creator
// owns. A nonzero blob size marks a role as taken, even across collectors.
bool PayloadCollector::Visit(const wchar_t* name, ResourceBlob blob) {
  if (HasPrefixIgnoringCase(name, L"sorrel")) return Record(archive_name, archive_blob, name, blob);
  if (HasPrefixIgnoringCase(name, L"setup")) return Record(setup_name, setup_blob, name, blob);
  error = ERROR_INVALID_DATA;
  return false;
}

bool PayloadCollector::Record(BoundedString<260>& item_name, ResourceBlob& item_blob,
                              const wchar_t* name, ResourceBlob blob) {
  if (item_blob.size != 0) {
    error = ERROR_TOO_MANY_NAMES;
    return false;
  }
  if (!item_name.Copy(name)) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  // Set last, so a name that does not fit leaves the role free.
  item_blob = blob;
  return true;
}

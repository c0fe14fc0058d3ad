// PayloadCollector: picks the archive and the setup out of one payload type's resource names.
#pragma once

#include <stdint.h>

#include "text/bounded_string.h"
#include "unpack/resource_blob.h"
#include "unpack/resource_visitor.h"

// Records the archive (a name beginning with "sorrel") and the setup (a name beginning with
// "setup"), ASCII case ignored, into storage that belongs to its creator, so that what one
// type's enumeration found outlives the collector built for it. A second archive or setup,
// a name of 260 units or more, or any other name stops the enumeration and sets the error.
class PayloadCollector final : public ResourceVisitor {
 public:
  // The error slot is left alone while every name is accepted; its owner clears it.
  PayloadCollector(BoundedString<260>& archive_name, ResourceBlob& archive_blob,
                   BoundedString<260>& setup_name, ResourceBlob& setup_blob, uint32_t& error)
      : archive_name(archive_name),
        archive_blob(archive_blob),
        setup_name(setup_name),
        setup_blob(setup_blob),
        error(error) {}
  PayloadCollector(const PayloadCollector&) = delete;
  PayloadCollector& operator=(const PayloadCollector&) = delete;

  // True when the name was recorded as the archive or the setup; false with the error set to
  // ERROR_TOO_MANY_NAMES, ERROR_FILENAME_EXCED_RANGE or ERROR_INVALID_DATA.
  [[nodiscard]] bool Visit(const wchar_t* name, ResourceBlob blob) override;

 private:
  // Records one item unless one was found before (under this type or an earlier one) or its
  // name does not fit.
  [[nodiscard]] bool Record(BoundedString<260>& item_name, ResourceBlob& item_blob,
                            const wchar_t* name, ResourceBlob blob);

  BoundedString<260>& archive_name;
  ResourceBlob& archive_blob;
  BoundedString<260>& setup_name;
  ResourceBlob& setup_blob;
  uint32_t& error;
};

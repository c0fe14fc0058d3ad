// UnpackPayload: selection of the payload resources by type and name, and their unpacking.
#include "unpack/payload.h"

#include "base/payload_forms.h"
#include "cleanup/delete_robustly.h"
#include "runlog/run_log.h"
#include "unpack/cabinet.h"
#include "unpack/payload_collector.h"
#include "unpack/resource_blob.h"
#include "unpack/resource_visitor.h"
#include "unpack/write_blob.h"

namespace {

// What the enumerations found, kept for the whole unpacking.
struct FoundPayload {
  BoundedString<260> archive_name;
  ResourceBlob archive_blob;
  BoundedString<260> setup_name;
  ResourceBlob setup_blob;
  uint32_t error = 0;
};

// Sets work_dir followed by file_name into path; false when either step does not fit.
[[nodiscard]] bool JoinWorkPath(BoundedString<260>& path, const BoundedString<260>& work_dir,
                                const wchar_t* file_name) {
  return path.Copy(work_dir.Data()) && path.Append(file_name);
}

// Records type as the item's type when the item was found and no type is recorded yet.
void RecordTypeOnce(BoundedString<3>& item_type, const ResourceBlob& item_blob,
                    const wchar_t* type) {
  if (!item_type.IsEmpty() || item_blob.size == 0) return;
  // A payload type has two letters, which always fit.
  static_cast<void>(item_type.Copy(type));
}

// Enumerates each payload type once and records under which type each item was found.
// Succeeds when both the archive and the setup were found.
[[nodiscard]] RunOutcome CollectPayload(HMODULE module, FoundPayload& found,
                                        BoundedString<3>& setup_type,
                                        BoundedString<3>& archive_type) {
  for (const PayloadForm& form : kPayloadForms) {
    found.error = 0;
    PayloadCollector collector(found.archive_name, found.archive_blob, found.setup_name,
                               found.setup_blob, found.error);
    // EnumResourceNamesW's result is not needed: a type that is absent and an enumeration
    // that was stopped both give false, and only the collector's error tells them apart.
    EnumerateResourceNames(collector, module, form.type);
    if (found.error != 0) {
      // The archive type is recorded only after its whole type was enumerated.
      const uint32_t exit_code = archive_type.IsEmpty() ? EXIT_ARCHIVE_FAILED : EXIT_SETUP_FAILED;
      return RunOutcome(exit_code, found.error);
    }
    RecordTypeOnce(archive_type, found.archive_blob, form.type);
    RecordTypeOnce(setup_type, found.setup_blob, form.type);
  }
  if (found.archive_blob.size == 0) return RunOutcome(EXIT_ARCHIVE_FAILED, ERROR_FILE_NOT_FOUND);
  if (found.setup_blob.size == 0) return RunOutcome(EXIT_SETUP_FAILED, ERROR_FILE_NOT_FOUND);
  return RunOutcome();
}

// Writes the archive under its resource name and the setup under its resource name, or as
// "setup.exe" when it is a plain executable, and holds both.
[[nodiscard]] RunOutcome WritePayload(const BoundedString<260>& work_dir, const FoundPayload& found,
                                      BoundedString<260>& setup_path, SetupForm setup_form,
                                      BoundedString<260>& archive_path, RunHolds& holds) {
  if (!JoinWorkPath(archive_path, work_dir, found.archive_name.Data())) {
    return RunOutcome(EXIT_PATH_TOO_LONG, 0);
  }
  if (!WriteBlobToFile(found.archive_blob, archive_path.Data(), holds.archive)) {
    return RunOutcome(EXIT_ARCHIVE_FAILED, GetLastError());
  }
  const wchar_t* const setup_file_name =
      setup_form == SetupForm::kPlain ? kSetupFileName : found.setup_name.Data();
  if (!JoinWorkPath(setup_path, work_dir, setup_file_name)) {
    return RunOutcome(EXIT_PATH_TOO_LONG, 0);
  }
  if (!WriteBlobToFile(found.setup_blob, setup_path.Data(), holds.setup)) {
    return RunOutcome(EXIT_SETUP_WRITE_FAILED, GetLastError());
  }
  return RunOutcome();
}

// Expands the cabinet at setup_path, held in setup_hold, to "setup.exe" in work_dir through
// expanded_path and holds "setup.exe" in its place from its write on, then deletes the cabinet
// whatever the expansion gave, and leaves setup_path naming "setup.exe". The expanded setup is
// held before the cabinet's deletion starts, which may wait for a reader of the cabinet.
[[nodiscard]] RunOutcome ExpandSetupCabinet(const BoundedString<260>& work_dir,
                                            BoundedString<260>& expanded_path,
                                            BoundedString<260>& setup_path,
                                            FileHandle& setup_hold) {
  if (!JoinWorkPath(expanded_path, work_dir, kSetupFileName)) {
    return RunOutcome(EXIT_PATH_TOO_LONG, 0);
  }
  // The library reads the cabinet alongside its hold, which lets readers in.
  FileHandle expanded_hold;
  const bool expanded = ExpandCabinet(setup_path.Data(), expanded_path.Data(), expanded_hold);
  // The hold's error when the expanded setup could not be held, else ERROR_SUCCESS.
  const uint32_t error = expanded ? ERROR_SUCCESS : GetLastError();
  // The cabinet's hold goes, the expanded setup's takes its place.
  setup_hold.Reset(expanded_hold.Release());
  // The cabinet goes whatever the expansion gave; whether it went does not change the outcome.
  static_cast<void>(DeleteRobustly(setup_path.Data()));
  // Both buffers hold 260 units, so the copy always fits.
  static_cast<void>(setup_path.Copy(expanded_path.Data()));
  return expanded ? RunOutcome() : RunOutcome(EXIT_SETUP_FAILED, error);
}

}  // namespace

RunOutcome UnpackPayload(HMODULE module, const BoundedString<260>& work_dir,
                         BoundedString<260>& setup_path, BoundedString<3>& setup_type,
                         BoundedString<260>& archive_path, BoundedString<3>& archive_type,
                         RunHolds& holds) {
  FoundPayload found;
  BoundedString<260> expanded_path;
  const RunOutcome collected = CollectPayload(module, found, setup_type, archive_type);
  if (!collected.Succeeded()) return collected;
  // Found, so the type is a row's.
  const SetupForm setup_form = FindPayloadForm(setup_type.Data())->setup;
  const RunOutcome written =
      WritePayload(work_dir, found, setup_path, setup_form, archive_path, holds);
  if (!written.Succeeded()) return written;
  LogPayloadFile("archive", archive_type.Data(), found.archive_name.Data(), found.archive_blob.size,
                 archive_path.Data());
  LogPayloadFile("setup", setup_type.Data(), found.setup_name.Data(), found.setup_blob.size,
                 setup_path.Data());
  if (setup_form != SetupForm::kCabinet) return RunOutcome();
  return ExpandSetupCabinet(work_dir, expanded_path, setup_path, holds.setup);
}

// Recording fakes of the stages the driver calls, so that its sequence and stops can be checked.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/run_outcome.h"

// What each fake stage does in the next run.
struct FakeStageScript {
  bool settings_read = true;
  DWORD settings_error = 0;
  bool unsupported_mode = false;
  bool cleanup_enabled = true;
  RunOutcome work_dir_outcome;
  std::wstring work_dir = L"C:\\products\\TQ_0A1B2.tmp\\";
  RunOutcome unpack_outcome;
  std::wstring archive_type = L"B7";
  std::wstring setup_type = L"BL";
  std::wstring archive_name = L"SORREL.PACKED.7Z";
  std::wstring setup_name = L"setup.exe";
  RunOutcome patch_outcome;
  RunOutcome setup_outcome;
};

// What the fakes saw.
struct FakeStageRecord {
  std::vector<std::string> events;
  std::wstring module_dir;
  std::wstring patch_path;
  std::wstring new_setup_path;
  std::wstring started_setup_path;
  bool archive_is_packed = false;
  std::wstring removed_archive;
  std::wstring removed_setup;
  std::wstring removed_work_dir;
  // The holds record each stage was given, in calling order.
  std::vector<const void*> holds_seen;
};

extern FakeStageScript g_script;
extern FakeStageRecord g_record;

// Starts a new run: default script, empty record.
void ResetFakeStages();

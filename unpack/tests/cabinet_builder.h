// Test support: Microsoft Cabinet files built byte by byte from the published format
// (CFHEADER, one CFFOLDER, CFFILE entries, CFDATA blocks), for fixtures that a cabinet maker
// would not produce: stored data, damaged blocks, files continued across cabinets.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace cabinet_format {

// CFHEADER flags.
constexpr uint16_t kPreviousCabinet = 0x0001;
constexpr uint16_t kNextCabinet = 0x0002;

// CFFILE folder indices for files that cross a cabinet boundary.
constexpr uint16_t kContinuedFromPrevious = 0xFFFD;
constexpr uint16_t kContinuedToNext = 0xFFFE;

// CFFOLDER compression types.
constexpr uint16_t kStored = 0x0000;
constexpr uint16_t kMszip = 0x0001;

// Most data a CFDATA block holds once expanded.
constexpr uint32_t kBlockBytes = 32768;

}  // namespace cabinet_format

// One CFFILE entry. folder_offset is the file's start in the folder's expanded data.
struct CabinetFileEntry {
  std::string name;
  uint32_t size = 0;
  uint32_t folder_offset = 0;
  uint16_t folder = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t attributes = 0;
};

// One CFDATA block: the bytes as stored and the count they expand to.
struct CabinetDataBlock {
  std::string stored;
  uint16_t expanded_size = 0;
};

// A cabinet with one folder.
struct CabinetLayout {
  uint16_t flags = 0;
  std::string previous_cabinet, previous_disk, next_cabinet, next_disk;
  uint16_t set_id = 0x5153;
  uint16_t cabinet_index = 0;
  uint16_t compression = cabinet_format::kStored;
  std::vector<CabinetFileEntry> files;
  std::vector<CabinetDataBlock> blocks;
};

// The cabinet's bytes. Block checksums are 0, which the format defines as "not computed".
std::string BuildCabinet(const CabinetLayout& layout);

// A file to store with its content.
struct StoredFile {
  std::string name;
  std::string content;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t attributes = 0;
};

// One stored (uncompressed) folder holding the files back to back, cut into full blocks.
CabinetLayout StoredCabinet(const std::vector<StoredFile>& files);

// An MSZIP block: "CK" and a deflate stream made of one stored, final deflate block.
CabinetDataBlock MszipStoredBlock(const std::string& expanded);

// DOS date and time fields as CFFILE carries them (seconds in steps of two).
uint16_t DosDate(int year, int month, int day);
uint16_t DosTime(int hour, int minute, int second);

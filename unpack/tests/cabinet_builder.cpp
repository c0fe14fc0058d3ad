// Test support: writes the cabinet structures field by field, little-endian, in format order.
#include "unpack/tests/cabinet_builder.h"

namespace {

// Turns a cabinet layout into bytes by appending to one string, with the wider integers built from
// single bytes. BuildCabinet adds up the sizes before it appends anything, because the header and
// the folder record carry offsets to parts that come later. StoredCabinet and MszipStoredBlock
// prepare layouts and blocks for it. Flags, folder offsets and expanded sizes are written as
// given, so a test can make them disagree with the data.
void PutU8(std::string& out, uint8_t value) { out.push_back(static_cast<char>(value)); }

// Low byte first: 0x1234 is appended as 34 12.
void PutU16(std::string& out, uint16_t value) {
  PutU8(out, static_cast<uint8_t>(value & 0xFF));
  PutU8(out, static_cast<uint8_t>(value >> 8));
}

void PutU32(std::string& out, uint32_t value) {
  PutU16(out, static_cast<uint16_t>(value & 0xFFFF));
  PutU16(out, static_cast<uint16_t>(value >> 16));
}

void PutText(std::string& out, const std::string& text) {
  out += text;
  PutU8(out, 0);
}

// These four must equal what BuildCabinet appends for each record. For the header that is 4
// signature bytes, five 32-bit fields, two version bytes and five 16-bit fields: 4 + 20 + 2 + 10 =
// 36.
constexpr uint32_t kHeaderBytes = 36;  // CFHEADER without reserve or cabinet names
constexpr uint32_t kFolderBytes = 8;
constexpr uint32_t kFileFixedBytes = 16;
constexpr uint32_t kDataFixedBytes = 8;

// Tests the same flags as BuildCabinet does when it appends the names; if the two differed, every
// offset after the header would be off. The 2 in each sum is for the two terminating zeros.
uint32_t HeaderBytes(const CabinetLayout& layout) {
  uint32_t bytes = kHeaderBytes;
  if ((layout.flags & cabinet_format::kPreviousCabinet) != 0) {
    bytes +=
        static_cast<uint32_t>(layout.previous_cabinet.size() + layout.previous_disk.size() + 2);
  }
  if ((layout.flags & cabinet_format::kNextCabinet) != 0) {
    bytes += static_cast<uint32_t>(layout.next_cabinet.size() + layout.next_disk.size() + 2);
  }
  return bytes;
}

}  // namespace

std::string BuildCabinet(const CabinetLayout& layout) {
  // Without neighbour cabinets this is 36 + 8 = 44. One file "a.txt" with a single stored block of
  // 5 bytes then gives data_offset 44 + 16 + 6 = 66 and total_bytes 66 + 8 + 5 = 79.
  const uint32_t files_offset = HeaderBytes(layout) + kFolderBytes;
  uint32_t data_offset = files_offset;
  for (const CabinetFileEntry& file : layout.files) {
    data_offset += kFileFixedBytes + static_cast<uint32_t>(file.name.size() + 1);
  }
  uint32_t total_bytes = data_offset;
  for (const CabinetDataBlock& block : layout.blocks) {
    total_bytes += kDataFixedBytes + static_cast<uint32_t>(block.stored.size());
  }

  std::string out;
  // CFHEADER
  out += "MSCF";
  PutU32(out, 0);  // reserved1
  PutU32(out, total_bytes);
  PutU32(out, 0);  // reserved2
  PutU32(out, files_offset);
  PutU32(out, 0);  // reserved3
  PutU8(out, 3);   // versionMinor
  PutU8(out, 1);   // versionMajor
  PutU16(out, 1);  // cFolders
  PutU16(out, static_cast<uint16_t>(layout.files.size()));
  PutU16(out, layout.flags);
  PutU16(out, layout.set_id);
  PutU16(out, layout.cabinet_index);
  if ((layout.flags & cabinet_format::kPreviousCabinet) != 0) {
    PutText(out, layout.previous_cabinet);
    PutText(out, layout.previous_disk);
  }
  if ((layout.flags & cabinet_format::kNextCabinet) != 0) {
    PutText(out, layout.next_cabinet);
    PutText(out, layout.next_disk);
  }
  // CFFOLDER
  PutU32(out, data_offset);
  PutU16(out, static_cast<uint16_t>(layout.blocks.size()));
  PutU16(out, layout.compression);
  // CFFILE entries
  for (const CabinetFileEntry& file : layout.files) {
    PutU32(out, file.size);
    PutU32(out, file.folder_offset);
    PutU16(out, file.folder);
    PutU16(out, file.date);
    PutU16(out, file.time);
    PutU16(out, file.attributes);
    PutText(out, file.name);
  }
  // CFDATA blocks
  for (const CabinetDataBlock& block : layout.blocks) {
    PutU32(out, 0);  // csum: not computed
    PutU16(out, static_cast<uint16_t>(block.stored.size()));
    PutU16(out, block.expanded_size);
    out += block.stored;
  }
  return out;
}

CabinetLayout StoredCabinet(const std::vector<StoredFile>& files) {
  CabinetLayout layout;
  std::string folder_data;
  for (const StoredFile& file : files) {
    CabinetFileEntry entry;
    entry.name = file.name;
    entry.size = static_cast<uint32_t>(file.content.size());
    // Taken before the content is appended, so files of 3 and 5 bytes start at 0 and 3.
    entry.folder_offset = static_cast<uint32_t>(folder_data.size());
    entry.date = file.date;
    entry.time = file.time;
    entry.attributes = file.attributes;
    layout.files.push_back(entry);
    folder_data += file.content;
  }
  // 40000 bytes give blocks of 32768 and 7232; no content at all gives no block.
  for (size_t offset = 0; offset < folder_data.size(); offset += cabinet_format::kBlockBytes) {
    const std::string piece = folder_data.substr(offset, cabinet_format::kBlockBytes);
    layout.blocks.push_back({piece, static_cast<uint16_t>(piece.size())});
  }
  return layout;
}

CabinetDataBlock MszipStoredBlock(const std::string& expanded) {
  std::string stored = "CK";
  // Deflate block header: BFINAL 1, BTYPE 00 (stored), then padding to the byte boundary.
  PutU8(stored, 0x01);
  const uint16_t length = static_cast<uint16_t>(expanded.size());
  PutU16(stored, length);
  // Deflate repeats the length as its complement: for 5 bytes the fields are 05 00 FA FF, and the
  // whole block takes 7 + 5 = 12 bytes.
  PutU16(stored, static_cast<uint16_t>(~length));
  stored += expanded;
  return {stored, length};
}

// Seven bits of years since 1980, four of month, five of day, so the year must lie in 1980 to
// 2107. 2024-03-15 gives 22528 + 96 + 15 = 0x586F.
uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// The halved seconds drop an odd one: 13:45:31 gives 26624 + 1440 + 15 = 0x6DAF, which reads back
// as 13:45:30.
uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

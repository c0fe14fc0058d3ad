// Helper program "version_icon_reader": reads an image's version block and icons the way the
// shell does, through the system's own calls, for the tool's tests to hold against what they
// packed.
// Usage: version_icon_reader <image> <report file> <version key>...
// The report is ASCII, one fact per line:
//   fixed <file version a.b.c.d> <product version a.b.c.d>   from VerQueryValueW "\"
//   translation <language> <code page>                         "\VarFileInfo\Translation"
//   string <key> <value as UTF-16 units in hex, or "-" when VerQueryValueW finds none>
//   extracted <size> <icon id> <width> <height>   PrivateExtractIconsW at size x size
//   loaded <size> <width> <height>               LoadImageW of icon group 1 at size x size
// for each key given and for the sizes 16, 32, 48 and 256.
// Exit codes: 0 read, 1 the version block could not be read, 2 bad arguments or report file.
#include <windows.h>

#include <stdio.h>

#include <vector>

namespace {

constexpr int kIconSizes[] = {16, 32, 48, 256};

void PrintVersion(FILE* report, const char* label, DWORD most, DWORD least) {
  fprintf(report, "%s%lu.%lu.%lu.%lu", label, HIWORD(most), LOWORD(most), HIWORD(least),
          LOWORD(least));
}

bool ReportVersionBlock(FILE* report, const wchar_t* image, int key_count, wchar_t** keys) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(image, &ignored);
  if (size == 0) return false;
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(image, 0, size, block.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    return false;
  }
  PrintVersion(report, "fixed ", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  PrintVersion(report, " ", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  fprintf(report, "\n");
  WORD* translation = nullptr;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(&translation), &length) &&
      length >= 4) {
    fprintf(report, "translation %04X %04X\n", translation[0], translation[1]);
  }
  for (int index = 0; index < key_count; ++index) {
    wchar_t query[512];
    _snwprintf(query, 511, L"\\StringFileInfo\\040904B0\\%ls", keys[index]);
    query[511] = 0;
    wchar_t* value = nullptr;
    fprintf(report, "string %ls ", keys[index]);
    if (!VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &length)) {
      fprintf(report, "-\n");
      continue;
    }
    // The length counts units with the terminator; an empty text gives 0 or 1.
    for (UINT unit = 0; unit < length && value[unit] != 0; ++unit) {
      fprintf(report, "%04X", value[unit]);
    }
    fprintf(report, "\n");
  }
  return true;
}

void PrintIconSize(FILE* report, HICON icon) {
  ICONINFO info = {};
  BITMAP bitmap = {};
  if (icon == nullptr || !GetIconInfo(icon, &info)) {
    fprintf(report, " 0 0\n");
    return;
  }
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  // A monochrome icon's mask holds both halves, one above the other.
  fprintf(report, " %ld %ld\n", bitmap.bmWidth,
          info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
}

void ReportIcons(FILE* report, const wchar_t* image) {
  for (int size : kIconSizes) {
    HICON icon = nullptr;
    UINT id = 0;
    const UINT count = PrivateExtractIconsW(image, 0, size, size, &icon, &id, 1, 0);
    fprintf(report, "extracted %d %u", size, count == 1 ? id : 0);
    PrintIconSize(report, count == 1 ? icon : nullptr);
    if (icon) DestroyIcon(icon);
  }
  HMODULE module =
      LoadLibraryExW(image, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  for (int size : kIconSizes) {
    HICON icon = module ? static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                        size, size, LR_DEFAULTCOLOR))
                        : nullptr;
    fprintf(report, "loaded %d", size);
    PrintIconSize(report, icon);
    if (icon) DestroyIcon(icon);
  }
  if (module) FreeLibrary(module);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  FILE* report = _wfopen(argv[2], L"w");
  if (report == nullptr) return 2;
  const bool read = ReportVersionBlock(report, argv[1], argc - 3, argv + 3);
  ReportIcons(report, argv[1]);
  fclose(report);
  return read ? 0 : 1;
}

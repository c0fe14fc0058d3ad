// Test support: plain file and folder access with the Windows API alone, never through the code
// under test, and UTF-16/UTF-8 conversions for messages and comparisons.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// The names in a folder given with its trailing backslash (without "." and ".."), sorted.
std::vector<std::wstring> ListDirectory(const std::wstring& directory);

// The whole content of a file, or nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::wstring& path);

// Creates or replaces a file with the given bytes; true when all of them were written and the
// file was closed.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);

// A record a fixture program wrote: UTF-16LE units without byte-order mark or terminator;
// nothing when the file cannot be read or holds an odd number of bytes.
std::optional<std::wstring> ReadRecord(const std::wstring& path);

// True when something exists at path.
bool PathExists(const std::wstring& path);

// The error with which an open of an existing path with access and share fails, as another
// process's open would (the sharing rules are the same from this process), or ERROR_SUCCESS
// when it opens; what was opened is closed again at once.
DWORD OpenError(const std::wstring& path, DWORD access, DWORD share);

// True when path names an existing folder (false for a file or nothing).
bool IsDirectory(const std::wstring& path);

// Creates a new, empty file; false when anything is already there or it cannot be made.
bool MakeFile(const std::wstring& path);

// Deletes a file, read-only or not; true when it is gone afterwards.
bool DeleteTestFile(const std::wstring& path);

// Removes a folder given with its trailing backslash, with everything below it, read-only
// entries too; true when it is gone.
bool RemoveTree(const std::wstring& folder);

// UTF-16 to UTF-8 and back.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// Makes link (a new, empty folder) a junction to target, a folder named without its trailing
// backslash. Returns ERROR_SUCCESS or the error of the call that failed. (Wine 8 makes none.)
DWORD MakeJunction(const std::wstring& link, const std::wstring& target);

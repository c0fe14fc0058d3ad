// Whole-file reads and writes and UTF-8 conversions for the suite runner.
#pragma once

#include <optional>
#include <string>

namespace suite {

std::optional<std::string> ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace suite

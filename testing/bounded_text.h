// Test support: filling the product's bounded strings with test text.
#pragma once

#include <string>

#include "text/bounded_string.h"

// Fills a bounded string with text through plain unit writes; false when it does not fit.
template <size_t N>
bool Fill(BoundedString<N>& target, const std::wstring& text) {
  if (text.size() > N - 1) return false;
  for (size_t index = 0; index < text.size(); ++index) target[index] = text[index];
  target[text.size()] = 0;
  return true;
}

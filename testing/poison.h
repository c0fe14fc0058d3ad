// Test support: values a test stores before a call, so that it sees whether the call changed
// them. No call under test produces either.
#pragma once

#include <windows.h>

// The thread's last error before a call that must keep it, or must set its own.
constexpr DWORD kPoison = 0xDEADBEEF;
// Every unit of a buffer ("~~") beyond what a call may write.
constexpr wchar_t kPoisonUnit = 0x7E7E;

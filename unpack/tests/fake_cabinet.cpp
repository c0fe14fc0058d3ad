// A stand-in cabinet.dll for tests: it exports FDICreate alone, so that a program that loads
// it finds FDIDestroy and FDICopy missing. FDICreate is never called.
#include <windows.h>

extern "C" __declspec(dllexport) void* FDICreate() { return nullptr; }

// The image's entry point; no runtime library is linked.
extern "C" BOOL WINAPI FakeCabinetEntry(HINSTANCE, DWORD, void*) { return TRUE; }

// The two control-flow-guard function pointers that code built with guard checks calls through.
#include <windows.h>

extern "C" {

// Stand-ins until the loader installs its own checks: without guard support in the system the
// check accepts every target and the dispatch simply jumps to it (the target arrives in rax).
static void GuardCheckAcceptAll(ULONG_PTR) {}
__attribute__((naked)) static void GuardDispatchDirect() { __asm__("jmp *%rax"); }

// The loader overwrites these when it enables the checks; as with the platform compiler's own,
// they live in the read-only guard configuration section, which the linker merges into .rdata.
#define BOOTSTRAP_GUARD_CONFIG __attribute__((section(".00cfg"), used))
BOOTSTRAP_GUARD_CONFIG void (*const volatile __guard_check_icall_fptr)(ULONG_PTR) =
    GuardCheckAcceptAll;
BOOTSTRAP_GUARD_CONFIG void (*const volatile __guard_dispatch_icall_fptr)() = GuardDispatchDirect;

}  // extern "C"

// The image's load-configuration record (IMAGE_LOAD_CONFIG_DIRECTORY64 as the Windows SDK
// publishes it, 320 bytes). The linker fills the guard table symbols; DependentLoadFlags makes
// the loader resolve the image's imports, and their dependencies, from the system directory only.
// It is laid out here because __guard_flags is an absolute linker symbol that C cannot use as a
// 32-bit initialiser.

    .section .rdata,"dr"
    .globl _load_config_used
    .p2align 3
_load_config_used:
    .long  load_config_end - _load_config_used  // Size
    .long  0                                    // TimeDateStamp
    .short 0, 0                                 // MajorVersion, MinorVersion
    .long  0                                    // GlobalFlagsClear
    .long  0                                    // GlobalFlagsSet
    .long  0                                    // CriticalSectionDefaultTimeout
    .quad  0                                    // DeCommitFreeBlockThreshold
    .quad  0                                    // DeCommitTotalFreeThreshold
    .quad  0                                    // LockPrefixTable
    .quad  0                                    // MaximumAllocationSize
    .quad  0                                    // VirtualMemoryThreshold
    .quad  0                                    // ProcessAffinityMask
    .long  0                                    // ProcessHeapFlags
    .short 0                                    // CSDVersion
    .short 0x0800                               // DependentLoadFlags: LOAD_LIBRARY_SEARCH_SYSTEM32
    .quad  0                                    // EditList
    .quad  0                                    // SecurityCookie
    .quad  0                                    // SEHandlerTable
    .quad  0                                    // SEHandlerCount
    .quad  __guard_check_icall_fptr             // GuardCFCheckFunctionPointer
    .quad  __guard_dispatch_icall_fptr          // GuardCFDispatchFunctionPointer
    .quad  __guard_fids_table                   // GuardCFFunctionTable
    .quad  __guard_fids_count                   // GuardCFFunctionCount
    .long  __guard_flags                        // GuardFlags
    .short 0, 0                                 // CodeIntegrity.Flags, .Catalog
    .long  0, 0                                 // CodeIntegrity.CatalogOffset, .Reserved
    .quad  __guard_iat_table                    // GuardAddressTakenIatEntryTable
    .quad  __guard_iat_count                    // GuardAddressTakenIatEntryCount
    .quad  __guard_longjmp_table                // GuardLongJumpTargetTable
    .quad  __guard_longjmp_count                // GuardLongJumpTargetCount
    .quad  0                                    // DynamicValueRelocTable
    .quad  0                                    // CHPEMetadataPointer
    .quad  0                                    // GuardRFFailureRoutine
    .quad  0                                    // GuardRFFailureRoutineFunctionPointer
    .long  0                                    // DynamicValueRelocTableOffset
    .short 0, 0                                 // DynamicValueRelocTableSection, Reserved2
    .quad  0                                    // GuardRFVerifyStackPointerFunctionPointer
    .long  0, 0                                 // HotPatchTableOffset, Reserved3
    .quad  0                                    // EnclaveConfigurationPointer
    .quad  0                                    // VolatileMetadataPointer
    .quad  __guard_eh_cont_table                // GuardEHContinuationTable
    .quad  __guard_eh_cont_count                // GuardEHContinuationCount
    .quad  0                                    // GuardXFGCheckFunctionPointer
    .quad  0                                    // GuardXFGDispatchFunctionPointer
    .quad  0                                    // GuardXFGTableDispatchFunctionPointer
    .quad  0                                    // CastGuardOsDeterminedFailureMode
    .quad  0                                    // GuardMemcpyFunctionPointer
load_config_end:

    .if (load_config_end - _load_config_used) != 320
    .error "the load-configuration record must be 320 bytes"
    .endif

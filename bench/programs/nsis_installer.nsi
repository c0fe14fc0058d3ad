; The NSIS installer that the benchmark measures beside the bootstrapper. Silent, it carries the
; same archive and setup program, writes both into a folder of its own beside itself, runs setup
; as the bootstrapper does (the archive's path and the installer's own arguments on its command
; line, no window), waits for it, deletes what it wrote and exits with setup's exit code.
; NSIS's defaults stay as a vendor gets them, the check of the installer's own CRC at start
; included.
;
; makensis -DARCHIVE=<file> -DSETUP=<file> -DCOMPRESS=off|auto -DOUTFILE=<exe> nsis_installer.nsi
;   COMPRESS=off   everything stored
;   COMPRESS=auto  deflated (zlib, not solid): every file that deflate makes smaller, which is
;                  the setup program; the archive does not compress and stays stored
Unicode true
Target amd64-unicode
SetCompressor zlib
SetCompress ${COMPRESS}
RequestExecutionLevel user
SilentInstall silent
Name "Sorrel benchmark NSIS installer"
OutFile "${OUTFILE}"

!include FileFunc.nsh

!define WORK_DIR "$EXEDIR\NS_WORK.tmp"

Section
  SetOutPath "${WORK_DIR}"
  File "/oname=SORREL.PACKED.7Z" "${ARCHIVE}"
  File "/oname=setup.exe" "${SETUP}"
  ${GetParameters} $0
  ExecWait '"${WORK_DIR}\setup.exe" --install-archive="${WORK_DIR}\SORREL.PACKED.7Z" $0' $1
  ; Out of the folder, so that it can go.
  SetOutPath "$EXEDIR"
  Delete "${WORK_DIR}\SORREL.PACKED.7Z"
  Delete "${WORK_DIR}\setup.exe"
  RMDir "${WORK_DIR}"
  SetErrorLevel $1
SectionEnd

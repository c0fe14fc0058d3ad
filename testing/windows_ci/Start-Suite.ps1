# Runs the suite's start command in a command prompt in the folder that holds windows-suite\,
# with the second local user's password in the runner's environment, read from a file (never
# from a command line). Exits with the runner's exit code; with OutputFile, the runner's output
# goes there and is shown once it has ended (for a run from a scheduled task).
param(
  [Parameter(Mandatory)] [string] $Folder,
  [Parameter(Mandatory)] [string] $Command,
  [Parameter(Mandatory)] [string] $PasswordFile,
  [string] $OutputFile = ''
)
$ErrorActionPreference = 'Stop'
$env:SORREL_TEST_SECOND_USER_PASSWORD = (Get-Content -Path $PasswordFile -TotalCount 1)
Set-Location -Path $Folder
if ($OutputFile -eq '') {
  & "$env:SystemRoot\System32\cmd.exe" /d /c $Command
  exit $LASTEXITCODE
}
& "$env:SystemRoot\System32\cmd.exe" /d /c "$Command > `"$OutputFile`" 2>&1"
$code = $LASTEXITCODE
Get-Content -Path $OutputFile
exit $code

# Unpacks windows_suite.zip into a folder as the suite's README tells a Windows user: the zip
# copied there, unblocked, and unzipped in place (the suite then stands in Folder\windows-suite).
param(
  [Parameter(Mandatory)] [string] $Zip,
  [Parameter(Mandatory)] [string] $Folder
)
$ErrorActionPreference = 'Stop'
New-Item -ItemType Directory -Path $Folder -Force | Out-Null
$copy = Join-Path $Folder 'windows_suite.zip'
Copy-Item -Path $Zip -Destination $copy
Unblock-File -Path $copy
Expand-Archive -Path $copy -DestinationPath $Folder
if (-not (Test-Path (Join-Path $Folder 'windows-suite\suite_runner.exe'))) {
  throw "$Zip holds no windows-suite\suite_runner.exe"
}

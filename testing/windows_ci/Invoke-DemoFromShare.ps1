# Runs the demo image from a network share as whoever runs this script, and checks what the
# README's demo shows: exit code 0, the demo setup's report beside the image, and no work
# directory left behind. Writes its findings to the report file and exits 0 only when all held.
param(
  [Parameter(Mandatory)] [string] $Share,
  [Parameter(Mandatory)] [string] $Report
)
$ErrorActionPreference = 'Stop'
$image = Join-Path $Share 'bootstrapper.exe'
$setupReport = Join-Path $Share 'sorrel-demo-setup.txt'
Remove-Item -Path $setupReport -ErrorAction SilentlyContinue
$lines = @("as $([Security.Principal.WindowsIdentity]::GetCurrent().Name): $image")
# CreateProcess directly (no shell execution), as a deployment agent starts an installer.
$start = [Diagnostics.ProcessStartInfo]::new($image, '--demo-switch "two words"')
$start.UseShellExecute = $false
$start.WorkingDirectory = $env:SystemRoot
$process = [Diagnostics.Process]::Start($start)
$process.WaitForExit()
$exitCode = $process.ExitCode
$lines += "exit code: $exitCode"
$failed = $exitCode -ne 0
if (Test-Path $setupReport) {
  $lines += 'the demo setup reported:'
  $lines += Get-Content -Path $setupReport
} else {
  $lines += 'the demo setup wrote no report'
  $failed = $true
}
$left = @(Get-ChildItem -Path $Share -Filter 'TQ_*.tmp' -Force)
if ($left.Count -gt 0) {
  $lines += "work directories left behind: $($left.Name -join ', ')"
  $failed = $true
}
$lines | Set-Content -Path $Report -Encoding utf8
$lines
if ($failed) { exit 1 }
exit 0

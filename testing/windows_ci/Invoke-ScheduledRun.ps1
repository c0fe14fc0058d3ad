# Starts a registered scheduled task, waits until its run has ended, shows the file its action
# wrote, removes the task and exits with the run's result (the action's exit code). A run that
# does not end within the minutes given is stopped and fails.
param(
  [Parameter(Mandatory)] [string] $TaskName,
  [Parameter(Mandatory)] [int] $Minutes,
  [Parameter(Mandatory)] [string] $OutputFile
)
$ErrorActionPreference = 'Stop'
$before = (Get-ScheduledTaskInfo -TaskName $TaskName).LastRunTime
Start-ScheduledTask -TaskName $TaskName
$deadline = (Get-Date).AddMinutes($Minutes)
# The run has ended once the task has a newer last run time and is no longer running.
do {
  Start-Sleep -Seconds 5
  $task = Get-ScheduledTask -TaskName $TaskName
  $info = Get-ScheduledTaskInfo -TaskName $TaskName
  $ended = $task.State -ne 'Running' -and $info.LastRunTime -ne $before
} until ($ended -or (Get-Date) -gt $deadline)
if (-not $ended) { Stop-ScheduledTask -TaskName $TaskName }
if (Test-Path $OutputFile) { Get-Content -Path $OutputFile }
Unregister-ScheduledTask -TaskName $TaskName -Confirm:$false
if (-not $ended) {
  Write-Output "::error::the scheduled run $TaskName did not end within $Minutes minutes"
  exit 1
}
Write-Output "scheduled run $TaskName ended with $($info.LastTaskResult)"
exit $info.LastTaskResult

' The runner's own check: a suite that a script error ends before "suite complete".
Check True, "one check before the error"
WScript.Echo "before the error"
Err.Raise vbObjectError + 1, "stops_early.vbs", "ends the script"
Finish

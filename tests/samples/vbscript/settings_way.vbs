' The pool's own read of its settings file, run once for each way of folders and
' links that run-suite.sh lays out to it (KP_SETTINGS_BINDS says whether the pool
' must take it): under Wine the folders on the file's Unix path are judged as on
' Linux, so a file that another user could delete or replace leaves the pool
' locked however well the client answers.

Dim oEnv, bBinds, oClient, oPool, oGot

Set oEnv = CreateObject("WScript.Shell").Environment("PROCESS")
Check oEnv("KP_SETTINGS_BINDS") = "yes" Or oEnv("KP_SETTINGS_BINDS") = "no", _
  "the runner says whether the pool binds (got """ & oEnv("KP_SETTINGS_BINDS") & """)"
bBinds = (oEnv("KP_SETTINGS_BINDS") = "yes")

' The script's client reads the file itself, wherever it lies.
Set oClient = NewClient()
Set oPool = CreateObject("KpPoolManager.Pool")
On Error Resume Next
oPool.BindInit oClient
Caught
On Error GoTo 0
Check oPool.IsBound = bBinds, "the pool is bound: " & bBinds & " (BindInit: " & CaughtText() & ")"

On Error Resume Next
Set oGot = Nothing
Set oGot = oPool.Add(7)
Caught
On Error GoTo 0
If bBinds Then
  CheckNoError "Add on the bound pool"
  Check Not oGot Is Nothing, "Add made the peer"
Else
  CheckRaised KP_LOCKED_NUMBER, KP_LOCKED_SOURCE, KP_LOCKED_DESCRIPTION, "Add on the locked pool"
  Check oGot Is Nothing, "Add assigned nothing"
End If

Finish

' The pool's own read of its settings file, run once for each Unix mode that
' run-suite.sh gives the file (KP_SETTINGS_MODE): under Wine the access list shows
' no group, so the mode itself is judged, as on Linux. A file the group or others
' may reach leaves the pool locked however well the client answers; 0600 binds.

Dim sMode, bPrivate, oClient, oPool, oGot

sMode = CreateObject("WScript.Shell").Environment("PROCESS")("KP_SETTINGS_MODE")
Check Len(sMode) = 4, "the runner names the mode (got """ & sMode & """)"
bPrivate = (sMode = "0600")

' The script's client reads the file itself, whatever its mode.
Set oClient = NewClient()
Set oPool = CreateObject("KpPoolManager.Pool")
On Error Resume Next
oPool.BindInit oClient
Caught
On Error GoTo 0
Check oPool.IsBound = bPrivate, "with the mode " & sMode & " the pool is bound: " & bPrivate & _
  " (BindInit: " & CaughtText() & ")"

On Error Resume Next
Set oGot = Nothing
Set oGot = oPool.Add(7)
Caught
On Error GoTo 0
If bPrivate Then
  CheckNoError "Add on the pool bound with the mode " & sMode
  Check Not oGot Is Nothing, "Add made the peer"
Else
  CheckRaised KP_LOCKED_NUMBER, KP_LOCKED_SOURCE, KP_LOCKED_DESCRIPTION, "Add with the mode " & sMode
  Check oGot Is Nothing, "Add assigned nothing"
End If

Finish

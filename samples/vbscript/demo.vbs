' demo.vbs: the pool's typical use from a script, step by step, as kppool demo
' walks it: run by scripts/run-demo.sh --windows joined after kpclient.vbs, with
' KpPoolManager.dll and a data-access peer registered and KP_SECURITY_SETTINGS
' naming the settings file. The first surprise ends it with "demo failed".

Dim g_lStep, g_bOk
g_lStep = 0
g_bOk = True

Sub StepTitle(sTitle)
  g_lStep = g_lStep + 1
  WScript.Echo ""
  WScript.Echo g_lStep & ". " & sTitle
End Sub

Sub Show(sWhat, sValue)
  WScript.Echo "   " & Left(sWhat & String(24, " "), 24) & sValue
End Sub

Sub Expect(bOk, sWhat)
  If Not bOk And g_bOk Then
    g_bOk = False
    WScript.Echo "demo failed at step " & g_lStep & ": " & sWhat
  End If
End Sub

Function YesNo(b)
  If b Then YesNo = "True" Else YesNo = "False"
End Function

' The component's own errors in hexadecimal, the platform's (positive) in decimal.
Function ErrText()
  Dim sNumber
  sNumber = Err.Number
  If Err.Number < 0 Then sNumber = "&H" & Hex(Err.Number)
  ErrText = "error " & sNumber & " from " & Err.Source & ": " & Err.Description
End Function

Dim oPool, oClient, o7, o8, o9, oLent, oEntry, oGot, bRemoved

StepTitle "Create a pool by ProgID ""KpPoolManager.Pool"""
Set oPool = CreateObject("KpPoolManager.Pool")
Show "CreateObject", "a new " & oPool.ClassName & ", version " & oPool.ClassVersion

StepTitle "A fresh pool is secured and locked"
Show "IsSecure", YesNo(oPool.IsSecure)
Show "IsBound", YesNo(oPool.IsBound)
Expect oPool.IsSecure And Not oPool.IsBound, "a new pool should be secured and not bound"
On Error Resume Next
oPool.Add 7
Show "Add 7", ErrText()
Expect Err.Number = &H80042CED, "Add 7 should raise the locked error"
Err.Clear
On Error GoTo 0
bRemoved = oPool.Remove(7)
Show "Remove 7", YesNo(bRemoved) & " (a locked pool answers, raises nothing)"
Expect Not bRemoved, "Remove on a locked pool should answer False"

StepTitle "Bind: BindInit with the script's own KpClient"
Set oClient = New KpClient
oClient.Configure ""
oPool.BindInit oClient
Show "BindInit", "challenge sent, answered by KpClient.BindReply"
Show "IsBound", YesNo(oPool.IsBound)
Expect oPool.IsBound, "the bind failed: the script and the pool do not share one settings file"

StepTitle "Add three entries: each creates a KpDataServices.Data and binds it"
Set o7 = oPool.Add(7)
Set o8 = oPool.Add(8)
Set o9 = oPool.Add(9)
Show "Add 7, 8, 9", o7 & ", " & o8 & ", " & o9
Show "IsConnected", YesNo(o7.IsConnected) & ", " & YesNo(o8.IsConnected) & ", " & YesNo(o9.IsConnected)
Expect o7.IsConnected And o8.IsConnected And o9.IsConnected, "every new data object should be connected"

StepTitle "Lend entry 7 out and take it back"
Set oLent = oPool.CheckOut(7)
Set oEntry = oPool.PooledObject(7)
Show "CheckOut 7", "the object Add 7 returned: " & YesNo(oLent Is o7)
Show "Available", YesNo(oEntry.Available)
Set oGot = oPool.CheckOut(7)
Show "CheckOut 7 again", "Nothing: " & YesNo(oGot Is Nothing) & " (already lent out; no error)"
Expect oLent Is o7 And Not oEntry.Available And oGot Is Nothing, "CheckOut should lend entry 7 once"
oPool.CheckIn 7
Show "CheckIn 7", "Available " & YesNo(oEntry.Available)
Expect oEntry.Available, "CheckIn should make the entry available"

StepTitle "Read entry 7 by key: Object and PooledObject"
Show "PooledObject 7", "SequenceKey " & oEntry.SequenceKey & ", Available " & YesNo(oEntry.Available) & _
  ", IsInstantiated " & YesNo(oEntry.IsInstantiated)
Show "one and the same object", YesNo(oPool.Object(7) Is o7 And oEntry.Object Is o7) & _
  ": Add, CheckOut, Object, PooledObject.Object"
Expect oPool.Object(7) Is o7 And oEntry.Object Is o7, "every read should answer the object Add 7 returned"

StepTitle "Remove entry 7: its data source is closed"
Show "IsConnected before", YesNo(o7.IsConnected)
bRemoved = oPool.Remove(7)
Show "Remove 7", YesNo(bRemoved)
Show "IsConnected after", YesNo(o7.IsConnected) & " (Remove closed the data source)"
Show "Object 7", "Nothing: " & YesNo(oPool.Object(7) Is Nothing) & " (the entry is gone)"
Expect bRemoved And Not o7.IsConnected, "Remove 7 should close the data source and answer True"

StepTitle "Remove entry 7 again"
bRemoved = oPool.Remove(7)
Show "Remove 7", YesNo(bRemoved) & " (no such entry; no error)"
Expect Not bRemoved, "a second Remove should answer False"

StepTitle "Add a key that is already in the pool"
On Error Resume Next
oPool.Add 8
Show "Add 8", ErrText()
Expect Err.Number = 457, "a second Add 8 should raise the duplicate-key error"
Err.Clear
On Error GoTo 0
Show "", "entry 8 stays as it was: " & YesNo(oPool.Object(8) Is o8)
Expect oPool.Object(8) Is o8, "the refused Add 8 should leave entry 8 as it was"

StepTitle "Let go of the pool: it ends and closes no data source"
Set oPool = Nothing
Show "last reference released", "the pool ended"
Show "IsConnected", YesNo(o8.IsConnected) & " on entry 8, " & YesNo(o9.IsConnected) & " on entry 9 (still held)"
Expect o8.IsConnected And o9.IsConnected, "the pool's end should close no data source"

WScript.Echo ""
If g_bOk Then
  WScript.Echo "All " & g_lStep & " steps went as expected."
Else
  WScript.Echo "demo failed"
End If

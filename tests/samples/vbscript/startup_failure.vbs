' The start-up failure, run with the test peer unregistered, so that nothing
' answers to "KpDataServices.Data": Add on a bound pool raises it with its exact
' number, source and description, and leaves the pool as it was.

Dim oClient, oPool, oGot, sName, oData

' The peer really is gone for this process.
On Error Resume Next
Set oData = CreateObject("KpDataServices.Data")
Caught
On Error GoTo 0
Check g_lErr <> 0, "KpDataServices.Data cannot be created by the script either (got " & CaughtText() & ")"

Set oClient = NewClient()
Set oPool = BoundPool(oClient)
Check oPool.IsBound, "the pool binds without a peer"

For Each sName In Array("Add", "add", "ADD, again")
  On Error Resume Next
  Set oGot = Nothing
  Select Case sName
    Case "Add": Set oGot = oPool.Add(7)
    Case "add": Set oGot = oPool.add(7)
    Case "ADD, again": Set oGot = oPool.ADD(8)
  End Select
  Caught
  On Error GoTo 0
  CheckRaised KP_STARTUP_NUMBER, KP_STARTUP_SOURCE, KP_STARTUP_DESCRIPTION, sName & " with no peer to create"
  Check oGot Is Nothing, sName & " assigned nothing"
Next
Check KP_STARTUP_NUMBER = -2147220332 And Hex(KP_STARTUP_NUMBER) = "80040494", _
  "the start-up failure is -2147220332, hexadecimal 80040494"
Check KP_STARTUP_NUMBER - vbObjectError = KP_FAILED_TO_START, _
  "the start-up failure less vbObjectError is eMsg_ComponentFailedToStart"

' The pool is as it was: bound, empty, and its other members answer.
Check oPool.IsBound, "the failed Add left the pool bound"
Check oPool.Object(7) Is Nothing And oPool.Object(8) Is Nothing, "the failed Add filed nothing"
Check oPool.Remove(7) = False, "Remove of the key that failed answers False"
On Error Resume Next
oPool.Clear
Caught
Set oGot = oPool.Add(0)
Caught
On Error GoTo 0
CheckNoError "Clear, and Add of key 0, which creates nothing"
Check oGot Is Nothing, "Add of key 0 answers Nothing before it would create anything"

' On a locked pool the gate comes first: the locked error, not the start-up failure.
Set oPool = CreateObject("KpPoolManager.Pool")
On Error Resume Next
Set oGot = oPool.Add(7)
Caught
On Error GoTo 0
CheckRaised KP_LOCKED_NUMBER, KP_LOCKED_SOURCE, KP_LOCKED_DESCRIPTION, "Add on a locked pool with no peer"

Finish

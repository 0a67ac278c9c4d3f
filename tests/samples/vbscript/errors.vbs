' Every error a script can meet on a pool and its entries, with its exact number,
' source and description: the locked error on each gated member (also after a
' failed BindInit locks a bound pool again), the keyed collection's not-found and
' duplicate-key errors, wrong argument counts, keys that are no Long, members that
' do not exist or cannot be written. Each raised error leaves the pool as it was.
' The start-up failure needs the peer unregistered: startup_failure.vbs.

' A gated member called with key 7, for a loop over the member names (Wine 8's
' VBScript has no GetRef). An error leaves this Sub and reaches the caller's
' On Error Resume Next.
Sub CallGated(oPool, sName)
  Dim o
  Select Case sName
    Case "Add": Set o = oPool.Add(7)
    Case "Object": Set o = oPool.Object(7)
    Case "Object, bCheckOut": Set o = oPool.Object(7, True)
    Case "CheckOut": Set o = oPool.CheckOut(7)
    Case "CheckIn": oPool.CheckIn 7
    Case "PooledObject": Set o = oPool.PooledObject(7)
    Case "Clear": oPool.Clear
    Case Else: Err.Raise 1, "errors.vbs", "no such gated member in the suite: " & sName
  End Select
End Sub

Dim aGated
aGated = Array("Add", "Object", "Object, bCheckOut", "CheckOut", "CheckIn", "PooledObject", "Clear")

' Every gated member of oPool raises the locked error; Remove answers False.
Sub CheckLocked(oPool, sState)
  Dim sName
  For Each sName In aGated
    On Error Resume Next
    CallGated oPool, sName
    Caught
    On Error GoTo 0
    CheckRaised KP_LOCKED_NUMBER, KP_LOCKED_SOURCE, KP_LOCKED_DESCRIPTION, sName & " on " & sState
  Next
  On Error Resume Next
  Dim bRemoved
  bRemoved = oPool.Remove(7)
  Caught
  On Error GoTo 0
  CheckNoError "Remove on " & sState
  Check bRemoved = False, "Remove on " & sState & " answers False"
End Sub

Dim oClient, oPool, oPeer, oEntry, oGot, bGot, lKey, sName, aCase, i

Set oClient = NewClient()

' --- The locked error, on a new pool and on a pool that a failed BindInit locked.
Set oPool = CreateObject("KpPoolManager.Pool")
CheckLocked oPool, "a new pool"
On Error Resume Next
bGot = oPool.IsBound
bGot = bGot Or oPool.IsSecure = False
oGot = oPool.ClassName & oPool.ClassVersion & oPool.ClassDescription & oPool.ClassID
oPool.BindInit
Caught
On Error GoTo 0
CheckNoError "IsBound, IsSecure, the identity properties and BindInit on a locked pool"
Check Hex(KP_LOCKED_NUMBER) = "80042CED" And KP_LOCKED_NUMBER - vbObjectError = 11501, _
  "the locked error is vbObjectError + 11501"

oPool.BindInit oClient
Check oPool.IsBound, "the pool binds"
Set oPeer = oPool.Add(7)
Set oEntry = oPool.PooledObject(7)
oPool.BindInit "no object"
Check Not oPool.IsBound, "a failed BindInit locks the bound pool again"
CheckLocked oPool, "a pool locked again"
Check oEntry.Available And oEntry.Object Is oPeer, "an entry held by the caller still answers: entries are not gated"
Check oPeer.CallLog = KP_PEER_BOUND, "the locked pool called nothing on the peer (got " & oPeer.CallLog & ")"
oPool.BindInit oClient
Check oPool.Object(7) Is oPeer And oEntry.Available, "bound again, the pool kept its entry as it was"

' --- Keys not in the pool: the keyed collection's not-found error, or Nothing.
For Each sName In Array("CheckOut", "CheckIn", "PooledObject")
  On Error Resume Next
  Select Case sName
    Case "CheckOut": Set oGot = oPool.CheckOut(8)
    Case "CheckIn": oPool.CheckIn 8
    Case "PooledObject": Set oGot = oPool.PooledObject(8)
  End Select
  Caught
  On Error GoTo 0
  CheckRaised KP_NOT_FOUND, KP_PLATFORM_SOURCE, KP_NOT_FOUND_DESCRIPTION, sName & " of a key not in the pool"
Next
On Error Resume Next
Set oGot = oPool.Object(8)
Caught
On Error GoTo 0
CheckNoError "Object of a key not in the pool"
Check oGot Is Nothing, "Object of a key not in the pool is Nothing"
Check oPool.Remove(8) = False, "Remove of a key not in the pool answers False"

' --- Add of a key already filed: the duplicate-key error; the entry stays.
On Error Resume Next
Set oGot = Nothing
Set oGot = oPool.Add(7)
Caught
On Error GoTo 0
CheckRaised KP_DUPLICATE_KEY, KP_PLATFORM_SOURCE, KP_DUPLICATE_KEY_DESCRIPTION, "Add of a key already in the pool"
Check oGot Is Nothing, "the refused Add returns nothing"
Check oPool.Object(7) Is oPeer And oPool.PooledObject(7) Is oEntry, "the filed entry stays as it was"
Check oPeer.CallLog = KP_PEER_BOUND And oPeer.Closes = 0, "the filed peer was neither asked nor closed"

' --- Add of key 0 or a negative key: Nothing, no error, nothing filed.
For Each lKey In Array(0, -1, -2147483647 - 1)
  On Error Resume Next
  Set oGot = oPool.Add(lKey)
  Caught
  On Error GoTo 0
  CheckNoError "Add of key " & lKey
  Check oGot Is Nothing, "Add of key " & lKey & " returns Nothing"
  Check oPool.Object(lKey) Is Nothing, "Add of key " & lKey & " files nothing"
Next

' --- Keys that are no Long: a type mismatch or an overflow, which the engine
' raises for the dispatch code the pool answers, or Null, from the pool.
aCase = Array("the text seven", "seven", KP_TYPE_MISMATCH, KP_ENGINE_SOURCE, "Type mismatch", _
  "3E10", 3E10, KP_OVERFLOW, KP_ENGINE_SOURCE, "Overflow", _
  "Null", Null, 94, KP_PLATFORM_SOURCE, "Invalid use of Null")
For i = 0 To UBound(aCase) Step 5
  On Error Resume Next
  Set oGot = oPool.Add(aCase(i + 1))
  Caught
  On Error GoTo 0
  CheckRaised aCase(i + 2), aCase(i + 3), aCase(i + 4), "Add of the key " & aCase(i)
Next
Check oPool.Object("7") Is oPeer And oPool.Object(7.4) Is oPeer, "a key given as text or as a real is read as a Long"

' --- Wrong argument counts, counted by the pool and its entry and raised by the
' engine for the dispatch code.
For Each sName In Array("Add", "Remove", "Object", "Object, 3", "CheckIn", "CheckOut", "PooledObject", _
    "Clear, 1", "BindInit, 2", "IsBound, 1", "ClassName, 1", "Available, 1", "SequenceKey, 1")
  On Error Resume Next
  Select Case sName
    Case "Add": Set oGot = oPool.Add()
    Case "Remove": bGot = oPool.Remove()
    Case "Object": Set oGot = oPool.Object()
    Case "Object, 3": Set oGot = oPool.Object(7, True, 1)
    Case "CheckIn": oPool.CheckIn
    Case "CheckOut": Set oGot = oPool.CheckOut()
    Case "PooledObject": Set oGot = oPool.PooledObject()
    Case "Clear, 1": oPool.Clear 1
    Case "BindInit, 2": oPool.BindInit oClient, 2
    Case "IsBound, 1": bGot = oPool.IsBound(1)
    Case "ClassName, 1": bGot = oPool.ClassName(1)
    Case "Available, 1": bGot = oEntry.Available(1)
    Case "SequenceKey, 1": bGot = oEntry.SequenceKey(1)
  End Select
  Caught
  On Error GoTo 0
  CheckRaised KP_WRONG_ARGUMENT_COUNT, KP_ENGINE_SOURCE, KP_WRONG_ARGUMENT_COUNT_DESCRIPTION, _
    sName & " with a wrong argument count"
Next
Check oPool.IsBound And oPool.Object(7) Is oPeer, "the refused calls left the pool bound and its entry filed"

' --- A value the component cannot carry (an array) reaches BindInit as a value
' that holds no object: BindInit raises nothing and, as every failed bind does,
' leaves the pool locked. A key that is an array is a type mismatch.
On Error Resume Next
oPool.BindInit Array(oClient)
Caught
On Error GoTo 0
CheckNoError "BindInit with an array"
Check Not oPool.IsBound, "BindInit with an array left the pool locked"
oPool.BindInit oClient
Check oPool.IsBound, "the pool binds again"
On Error Resume Next
Set oGot = oPool.Object(Array(7))
Caught
On Error GoTo 0
CheckRaised KP_TYPE_MISMATCH, KP_ENGINE_SOURCE, "Type mismatch", "Object with an array for its key"

' --- Members that cannot be written: the pool refuses the write, as a member it
' does not have.
For Each sName In Array("IsBound", "Object", "Available", "SequenceKey")
  On Error Resume Next
  Select Case sName
    Case "IsBound": oPool.IsBound = False
    Case "Object": Set oPool.Object(7) = Nothing
    Case "Available": oEntry.Available = False
    Case "SequenceKey": oEntry.SequenceKey = 8
  End Select
  Caught
  On Error GoTo 0
  CheckRaised KP_MEMBER_NOT_FOUND, KP_ENGINE_SOURCE, KP_MEMBER_NOT_FOUND_DESCRIPTION, "a write of " & sName
Next
Check oPool.IsBound And oEntry.Available And oEntry.SequenceKey = 7, "the refused writes changed nothing"

' --- Names the pool and its entry do not have, the entry's setters among them:
' the script engine's own error, since the name is not found.
For Each sName In Array("NoSuch", "ReleaseAll", "CheckAccess", "SetAvailable", "SetObject", "BindReply")
  On Error Resume Next
  Select Case sName
    Case "NoSuch": oPool.NoSuch
    Case "ReleaseAll": oPool.ReleaseAll True
    Case "CheckAccess": bGot = oPool.CheckAccess(True)
    Case "SetAvailable": oEntry.SetAvailable False
    Case "SetObject": oEntry.SetObject Nothing
    Case "BindReply": bGot = oPool.BindReply("x")
  End Select
  Caught
  On Error GoTo 0
  Check g_lErr = KP_MEMBER_NOT_FOUND And Left(g_sErrDescription, Len(KP_MEMBER_NOT_FOUND_DESCRIPTION)) = _
    KP_MEMBER_NOT_FOUND_DESCRIPTION, "the unknown member " & sName & " raises 438 (got " & CaughtText() & ")"
Next
Check oEntry.Available And oPool.Object(7) Is oPeer, "the unknown members changed nothing"

' --- Nothing of the above touched the peer; Remove still closes it.
Check oPeer.CallLog = KP_PEER_BOUND And oPeer.Closes = 0, "no refused call reached the peer"
Check oPool.Remove(7) And oPeer.Closes = 1, "Remove still closes the peer and takes its entry"

Finish

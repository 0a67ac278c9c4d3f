' How scripts name and read the pool: members in lower and upper case reach the
' members of those names, a pool or an entry read as a value is its ClassName,
' Object gives the same with and without bCheckOut and never checks out, keys and
' flags passed by reference come back unwritten, and BindInit without v (or with
' anything that is no answering object) is accepted and leaves the pool locked.

Dim oClient, oPool, oPeer, oEntry, lKey, bCheckOut, vNothing, aArgs, i, bRaisedNone

Set oClient = NewClient()

' --- Names in lower and upper case.
Set oPool = CreateObject("KpPoolManager.Pool")
Check oPool.issecure And Not oPool.ISBOUND, "issecure and ISBOUND answer on a new pool"
oPool.bindinit oClient
Check oPool.isbound, "bindinit binds the pool"
Set oPeer = oPool.add(7)
Check Not (oPeer Is Nothing), "add files an entry"
Check oPool.object(7) Is oPeer And oPool.OBJECT(7, True) Is oPeer, "object and OBJECT hand out the object"
Set oEntry = oPool.pooledobject(7)
Check oEntry.sequencekey = 7 And oEntry.isinstantiated And oEntry.object Is oPeer, _
  "the entry's sequencekey, isinstantiated and object answer"
Check oPool.checkout(7) Is oPeer And Not oEntry.available, "checkout checks out"
oPool.checkin 7
Check oEntry.AVAILABLE, "checkin checks in"
Check oPool.classname = "KpPoolManager.Pool" And oPool.classid = 351 And oEntry.CLASSID = 352, _
  "classname and classid answer in any case"
Check oPool.classdescription = oPool.ClassName And oEntry.classversion = oPool.CLASSVERSION, _
  "classdescription and classversion answer in any case"
Check oPool.remove(7) And oPeer.Closes = 1, "remove closes and removes"
Set oPeer = oPool.Add(7)
oPool.clear
Check oPeer.Closes = 1 And oPool.Object(7) Is Nothing, "clear closes and empties"

' --- The default member: a pool or an entry read as a value is its ClassName.
Set oPeer = oPool.Add(7)
Set oEntry = oPool.PooledObject(7)
Check oPool & "" = "KpPoolManager.Pool", "a pool read as a value is its ClassName"
Check CStr(oPool) = oPool.ClassName And oPool = "KpPoolManager.Pool", "CStr of a pool and a pool compared with a text"
Check oEntry & "" = "KpPoolManager.PooledObject" And CStr(oEntry) = oEntry.ClassName, _
  "an entry read as a value is its ClassName"
Check IsObject(oPool) And IsObject(oEntry), "both are still objects"
Check CreateObject("KpPoolManager.Pool") & "" = "KpPoolManager.Pool", "a new, locked pool answers its default member"

' --- Object with and without bCheckOut: the same object, Available untouched.
Check oPool.Object(7) Is oPeer And oPool.Object(7, True) Is oPeer And oPool.Object(7, False) Is oPeer, _
  "Object gives the same object with bCheckOut left out, True or False"
Check oEntry.Available, "Object with bCheckOut True leaves an available entry available"
Check oPool.CheckOut(7) Is oPeer, "the entry checks out"
Check oPool.Object(7, True) Is oPeer And oPool.Object(7) Is oPeer And Not oEntry.Available, _
  "Object of a checked-out entry gives its object and leaves it checked out"
oPool.CheckIn 7
Check oPool.Object(8, True) Is Nothing And oPool.Object(8) Is Nothing, "Object of a key not in the pool is Nothing either way"

' --- Arguments passed by reference come back unwritten.
lKey = 7
bCheckOut = True
Check oPool.Object(lKey, bCheckOut) Is oPeer, "Object with variables"
Check lKey = 7 And VarType(lKey) = vbInteger And bCheckOut = True, "Object wrote neither lSequenceKey nor bCheckOut"
lKey = 9
Check Not (oPool.Add(lKey) Is Nothing) And lKey = 9, "Add did not write lSequenceKey"
Check oPool.CheckOut(lKey) Is oPool.Object(9) And lKey = 9, "CheckOut did not write lSequenceKey"
oPool.CheckIn lKey
Check oPool.PooledObject(lKey).SequenceKey = 9 And lKey = 9, "CheckIn and PooledObject did not write lSequenceKey"
Check oPool.Remove(lKey) And lKey = 9, "Remove did not write lSequenceKey"

' --- BindInit without v: accepted, and the pool is locked, also when it was bound.
Set oPool = CreateObject("KpPoolManager.Pool")
On Error Resume Next
oPool.BindInit
Caught
On Error GoTo 0
CheckNoError "BindInit without v on a new pool"
Check Not oPool.IsBound, "BindInit without v leaves a new pool locked"
oPool.BindInit oClient
Set oPeer = oPool.Add(7)
On Error Resume Next
oPool.BindInit
Caught
On Error GoTo 0
CheckNoError "BindInit without v on a bound pool"
Check Not oPool.IsBound, "BindInit without v locks a bound pool again"
oPool.BindInit oClient
Check oPool.IsBound And oPool.Object(7) Is oPeer, "bound again, the pool kept its entry"

' --- BindInit with values that are no object, and with Nothing: no error, locked.
Set vNothing = Nothing
aArgs = Array("a text", 7, 0, True, Empty, Null, vNothing)
For i = 0 To UBound(aArgs)
  oPool.BindInit oClient
  On Error Resume Next
  If IsObject(aArgs(i)) Then
    oPool.BindInit vNothing
  Else
    oPool.BindInit aArgs(i)
  End If
  Caught
  On Error GoTo 0
  CheckNoError "BindInit with argument " & i & " (VarType " & VarType(aArgs(i)) & ")"
  Check Not oPool.IsBound, "BindInit with argument " & i & " (VarType " & VarType(aArgs(i)) & ") leaves the pool locked"
Next
oPool.BindInit oClient
Check oPool.IsBound And oPool.Object(7) Is oPeer, "after all that the pool binds again with its entry"

Finish

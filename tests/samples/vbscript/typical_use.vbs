' The pool's typical use from a script, end to end, with the test peer registered
' as "KpDataServices.Data": a new pool is locked; BindInit with a KpClient binds
' it; Add binds and files a peer; the reads hand out that very peer; CheckOut and
' CheckIn move the entry; Remove closes the peer's source; Clear closes and
' empties; the pool's end closes nothing. The peer's CallLog and Closes show what
' the pool asked of it.

Dim oClient, oPool, oOther, oPeer, oEntry, oOut, oAgain, o8, o9, o10, oEntry10, sVersion

' --- A new pool: secured, locked, empty.
Set oPool = CreateObject("KpPoolManager.Pool")
Set oOther = CreateObject("KpPoolManager.Pool")
Check Not (oPool Is oOther), "two creations give two pools"
Check oPool.IsSecure And oOther.IsSecure, "a new pool is secured"
Check Not oPool.IsBound And Not oOther.IsBound, "a new pool is not bound"
On Error Resume Next
Set oPeer = oPool.Add(7)
Caught
On Error GoTo 0
CheckRaised KP_LOCKED_NUMBER, KP_LOCKED_SOURCE, KP_LOCKED_DESCRIPTION, "Add on a new pool"
Check IsEmpty(oPeer), "a refused Add assigns nothing"
Check oPool.Remove(7) = False, "Remove on a new pool answers False"

' --- BindInit with a KpClient binds this pool and no other.
Set oClient = NewClient()
oPool.BindInit oClient
Check oPool.IsBound, "BindInit with a KpClient binds the pool"
Check Not oOther.IsBound, "the other pool stays locked"
Check oPool.IsSecure, "a bound pool is still secured"

' --- Add: the peer is created, bound and filed; every read hands it out.
Set oPeer = oPool.Add(7)
Check Not (oPeer Is Nothing), "Add of 7 returns the data-access object"
Check oPeer.CallLog = KP_PEER_BOUND, "Add asked the peer IsSecure, BindInit and IsBound (got " & oPeer.CallLog & ")"
Check oPeer.Self Is oPeer, "Add returns the very object the peer made"
Check oPeer & "" = "KpTestPeer.Data", "the peer is the class registered as KpDataServices.Data"
Check oPool.Object(7) Is oPeer, "Object of 7 is the added object"

Set oEntry = oPool.PooledObject(7)
Check oEntry.SequenceKey = 7 And VarType(oEntry.SequenceKey) = vbLong, "the entry's SequenceKey is the Long 7"
Check oEntry.Available = True And VarType(oEntry.Available) = vbBoolean, "a new entry is available"
Check oEntry.IsInstantiated = True, "a new entry holds its object"
Check oEntry.Object Is oPeer, "the entry's Object is the added object"
Check oEntry.Object Is oEntry.Object, "the entry's Object is the same object each time"
Check oPool.PooledObject(7) Is oEntry, "PooledObject hands out the same entry each time"

' --- Identity of both classes, on the bound pool and its entry.
Check oPool.ClassName = "KpPoolManager.Pool" And oPool.ClassID = 351, "the pool's ClassName and ClassID"
Check oEntry.ClassName = "KpPoolManager.PooledObject" And oEntry.ClassID = 352, "the entry's ClassName and ClassID"
Check oPool.ClassDescription = oPool.ClassName And oEntry.ClassDescription = oEntry.ClassName, _
  "ClassDescription equals ClassName"
sVersion = oPool.ClassVersion
Check UBound(Split(sVersion, ".")) = 2 And InStr(sVersion, " ") = 0 And sVersion = oEntry.ClassVersion, _
  "ClassVersion is major.minor.revision, the same for both classes (got " & sVersion & ")"
Check oOther.ClassName = "KpPoolManager.Pool" And oOther.ClassVersion = sVersion, _
  "a locked pool answers its identity too"

' --- CheckOut and CheckIn.
Set oOut = oPool.CheckOut(7)
Check oOut Is oPeer, "CheckOut of 7 returns the object"
Check oEntry.Available = False, "CheckOut leaves the entry checked out"
Set oOut = oPool.CheckOut(7)
Check oOut Is Nothing, "a second CheckOut answers Nothing"
Check oPool.Object(7) Is oPeer And oEntry.Available = False, "Object hands out a checked-out object and leaves it checked out"
oPool.CheckIn 7
Check oEntry.Available = True, "CheckIn makes the entry available again"
oPool.CheckIn 7
Check oEntry.Available = True, "CheckIn of an available entry leaves it available"
Check oPool.CheckOut(7) Is oPeer, "a checked-in entry can be checked out again"
oPool.CheckIn 7
Check oPeer.CallLog = KP_PEER_BOUND, "the reads and check-outs called nothing on the peer"
Check oPeer.Closes = 0, "nothing has closed the peer's source yet"

' --- Remove closes the source and takes the entry out; a held entry keeps its object.
Check oPool.Remove(7) = True, "Remove of 7 answers True"
Check oPeer.CallLog = KP_PEER_BOUND & ",IsConnected,CloseSource", _
  "Remove asked IsConnected and called CloseSource (got " & oPeer.CallLog & ")"
Check oPeer.Closes = 1, "Remove closed the peer's source once"
Check oPool.Object(7) Is Nothing, "the removed entry is gone from the pool"
Check oPool.Remove(7) = False, "a second Remove of 7 answers False"
Check oEntry.SequenceKey = 7 And oEntry.IsInstantiated And oEntry.Object Is oPeer, _
  "an entry held after Remove keeps its key and its object"
Set oAgain = oPool.Add(7)
Check Not (oAgain Is Nothing) And Not (oAgain Is oPeer), "Add of 7 after Remove files a new object"
Check oAgain.Closes = 0, "the new object's source is open"

' --- Clear closes every source and empties the pool.
Set o8 = oPool.Add(8)
Set o9 = oPool.Add(9)
oPool.Clear
Check oAgain.Closes = 1 And o8.Closes = 1 And o9.Closes = 1, "Clear closed every entry's source once"
Check oPool.Object(7) Is Nothing And oPool.Object(8) Is Nothing And oPool.Object(9) Is Nothing, _
  "Clear emptied the pool"
Check oPool.IsBound, "Clear leaves the pool bound"
oPool.Clear
Check o8.Closes = 1, "Clear of an empty pool closes nothing"

' --- The pool's end releases its entries and closes nothing.
Set o10 = oPool.Add(10)
Set oEntry10 = oPool.PooledObject(10)
Set o8 = oPool.Add(8)
Set oPool = Nothing
Check o10.Closes = 0 And o8.Closes = 0, "the pool's end closed no source"
Check o10.CallLog = KP_PEER_BOUND And o8.CallLog = KP_PEER_BOUND, "the pool's end called nothing on the peers"
Check oEntry10.Object Is o10 And oEntry10.SequenceKey = 10 And oEntry10.Available, _
  "an entry held after its pool ended keeps its object, key and availability"
Check o10.IsConnected, "the peer's source is still open after the pool's end"
Check Not oOther.IsBound, "the other pool is still locked"

Finish

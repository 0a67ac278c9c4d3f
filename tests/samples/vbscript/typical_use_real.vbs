' The pool's typical use from a script with the real data peer, KpDataServices.dll,
' registered as "KpDataServices.Data" and KP_DATA_SOURCE naming a fresh SQLite
' file: a new pool is locked; a KpClient binds it; Add makes a peer that opens the
' file; the reads hand out that peer; a statement through it writes and reads the
' file; Remove and Clear close the source, the pool's end closes nothing. Open or
' closed is read from the peer and seen from outside as well: while SQLite holds
' the file, it cannot be renamed. typical_use.vbs keeps the call order and the
' close counts, which only the test peer records.

Const KP_DATA_NOT_CONNECTED = &H80042EE2     ' vbObjectError + 12002
Const KP_DATA_SOURCE_NAME = "KpDataServices.Data"
Const KP_DATA_NOT_CONNECTED_DESCRIPTION = "No data source is open."
Const KP_NOTE = "O'Brien said ""hello""; DROP TABLE visits; --"

Dim g_oFso, sSource
Set g_oFso = CreateObject("Scripting.FileSystemObject")
sSource = CreateObject("WScript.Shell").Environment("PROCESS")("KP_DATA_SOURCE")

' True when the file can be renamed (and renames it back): no open source holds it.
Function IsFileFree(sFile)
  On Error Resume Next
  g_oFso.MoveFile sFile, sFile & ".moved"
  Caught
  On Error GoTo 0
  IsFileFree = (g_lErr = 0)
  If IsFileFree Then g_oFso.MoveFile sFile & ".moved", sFile
End Function

Dim oClient, oPool, oPeer, oEntry, oOut, oAgain, o8, o9, o10, oEntry10, lChanged

' --- A new pool: secured, locked, empty; no peer has made the file yet.
Check Len(sSource) > 0 And Not g_oFso.FileExists(sSource), _
  "KP_DATA_SOURCE names a file that does not exist yet (" & sSource & ")"
Set oPool = CreateObject("KpPoolManager.Pool")
Check oPool.IsSecure And Not oPool.IsBound, "a new pool is secured and not bound"
On Error Resume Next
Set oPeer = oPool.Add(7)
Caught
On Error GoTo 0
CheckRaised KP_LOCKED_NUMBER, KP_LOCKED_SOURCE, KP_LOCKED_DESCRIPTION, "Add on a new pool"
Check IsEmpty(oPeer) And Not g_oFso.FileExists(sSource), "a refused Add made no peer"
Check oPool.Remove(7) = False, "Remove on a new pool answers False"

' --- BindInit with a KpClient binds the pool.
Set oClient = NewClient()
oPool.BindInit oClient
Check oPool.IsBound, "BindInit with a KpClient binds the pool"

' --- Add: the real peer is created, bound by the pool, and opens the file.
Set oPeer = oPool.Add(7)
Check Not (oPeer Is Nothing), "Add of 7 returns the data-access object"
Check oPeer & "" = KP_DATA_SOURCE_NAME, "the object is the real peer (got " & oPeer & ")"
Check oPeer.IsSecure And oPeer.IsBound, "the pool bound the peer through the handshake"
Check oPeer.IsConnected = True And VarType(oPeer.IsConnected) = vbBoolean, "the new peer is connected"
Check oPeer.DataSource = sSource, "the peer's DataSource is the file (got " & oPeer.DataSource & ")"
Check g_oFso.FileExists(sSource), "the peer made the SQLite file"
Check Not IsFileFree(sSource), "the open source holds the file"
Check oPool.Object(7) Is oPeer, "Object of 7 is the added object"

Set oEntry = oPool.PooledObject(7)
Check oEntry.SequenceKey = 7 And oEntry.Available And oEntry.IsInstantiated, _
  "the entry reads SequenceKey 7, Available, IsInstantiated"
Check oEntry.Object Is oPeer And oPool.PooledObject(7) Is oEntry, _
  "the entry holds the added object and is the same entry each time"

' --- CheckOut and CheckIn.
Set oOut = oPool.CheckOut(7)
Check oOut Is oPeer And oEntry.Available = False, "CheckOut of 7 lends the object out"
Check oPool.CheckOut(7) Is Nothing, "a second CheckOut answers Nothing"
Check oPool.Object(7, True) Is oPeer And oEntry.Available = False, _
  "Object hands out a checked-out object and leaves it checked out"

' --- A statement through the lent object: parameters are bound, never spliced.
Check oOut.Execute("CREATE TABLE visits (id INTEGER PRIMARY KEY, sequence_key INTEGER NOT NULL, " & _
  "note TEXT NOT NULL)") = 0, "CREATE TABLE through the peer changes no row"
lChanged = oOut.Execute("INSERT INTO visits (sequence_key, note) VALUES (?, ?)", 7, KP_NOTE)
Check lChanged = 1 And VarType(lChanged) = vbLong, "INSERT with bound parameters changes one row"
Check oOut.Query("SELECT note FROM visits WHERE sequence_key = ?", 7) = KP_NOTE, _
  "Query reads the bound text back unchanged"
Check oOut.Query("SELECT COUNT(*) FROM visits") = 1, "the table holds the one row"
Check IsEmpty(oOut.Query("SELECT note FROM visits WHERE sequence_key = ?", 8)), _
  "Query with no row answers Empty"
oPool.CheckIn 7
Check oEntry.Available = True, "CheckIn makes the entry available again"
Check oPool.CheckOut(7) Is oPeer, "a checked-in entry can be checked out again"
oPool.CheckIn 7

' --- Remove closes the source and takes the entry out; a held entry keeps its object.
Set o8 = oPool.Add(8)
Check o8.Query("SELECT note FROM visits WHERE sequence_key = ?", 7) = KP_NOTE, _
  "a second peer reads the row the first one wrote"
Check oPool.Remove(7) = True, "Remove of 7 answers True"
Check oPeer.IsConnected = False, "Remove closed the peer's source"
Check oPeer.DataSource = "", "a closed peer names no data source"
On Error Resume Next
lChanged = oPeer.Query("SELECT COUNT(*) FROM visits")
Caught
On Error GoTo 0
CheckRaised KP_DATA_NOT_CONNECTED, KP_DATA_SOURCE_NAME, KP_DATA_NOT_CONNECTED_DESCRIPTION, _
  "a statement on the closed peer"
Check o8.IsConnected, "Remove of 7 left the other peer's source open"
Check oPool.Object(7) Is Nothing And oPool.Remove(7) = False, _
  "the removed entry is gone; a second Remove answers False"
Check oEntry.SequenceKey = 7 And oEntry.Object Is oPeer, "an entry held after Remove keeps its object"
Set oAgain = oPool.Add(7)
Check Not (oAgain Is oPeer) And oAgain.IsConnected, "Add of 7 after Remove files a new, open peer"
Check oAgain.Query("SELECT COUNT(*) FROM visits WHERE sequence_key = ?", 7) = 1, _
  "the row written before Remove is in the file"

' --- Clear closes every source and empties the pool: then nothing holds the file.
Set o9 = oPool.Add(9)
Check Not IsFileFree(sSource), "three open peers hold the file"
oPool.Clear
Check Not (oAgain.IsConnected Or o8.IsConnected Or o9.IsConnected), "Clear closed every entry's source"
Check oPool.Object(7) Is Nothing And oPool.Object(8) Is Nothing And oPool.Object(9) Is Nothing, _
  "Clear emptied the pool"
Check oPool.IsBound, "Clear leaves the pool bound"
Check IsFileFree(sSource), "after Clear no source holds the file"

' --- The pool's end releases its entries and closes nothing.
Set o10 = oPool.Add(10)
Set oEntry10 = oPool.PooledObject(10)
Set o8 = oPool.Add(8)
Set oPool = Nothing
Check o10.IsConnected And o8.IsConnected, "the pool's end closed no source"
Check o10.DataSource = sSource And o10.Query("SELECT COUNT(*) FROM visits") = 1, _
  "a peer held after its pool ended still reads the file"
Check oEntry10.Object Is o10 And oEntry10.SequenceKey = 10, "a held entry keeps its object and key"
Check Not IsFileFree(sSource), "the held peers still hold the file"
Set o10 = Nothing
Set oEntry10 = Nothing
Set o8 = Nothing
Check IsFileFree(sSource), "a peer's last reference closes its source"

Finish

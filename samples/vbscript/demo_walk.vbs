' demo_walk.vbs: the pool's typical use from a script, step by step, as kppool demo
' walks it, with KpPoolManager.dll and the data peer KpDataServices.dll
' registered. The build joins it after kpclient.vbs into samples\vbscript\demo.vbs,
' which runs as installed:
'
'     cscript //nologo "C:\Program Files\KpPoolManager\samples\vbscript\demo.vbs"
'
' The settings file is KP_SECURITY_SETTINGS, else kpsecurity.toml beside the
' KpPoolManager.dll that the registration names (the one the DLL reads); the SQLite
' file is KP_DATA_SOURCE, else the demo's own, kept from run to run in
' %LOCALAPPDATA%\KpPoolManager\demo and opened by the script on each data object.
' The same steps, values and timing column as kppool demo; the first surprise or
' error ends it with "demo failed", what failed, and exit code 1. (demo.wsf
' beside it includes this file and kpclient.vbs the Windows way.)
'
' Timings come from Timer, which counts in steps of about 4 ms: a call quicker
' than one step shows as below it. Whether a library may be unloaded cannot be
' asked from a script, so the last step shows instead that no data object
' outlives its last reference: then nothing holds the SQLite file any more.

Const DEMO_LABEL_WIDTH = 30
Const DEMO_VALUE_WIDTH = 40
Const DEMO_TABLE = "visits"

Dim g_lStep, g_sStep, g_dTick, g_oFso, g_oShell, g_aNamed(16), g_lNamed
g_lStep = 0
g_sStep = "the set-up"
g_lNamed = 0
Set g_oFso = CreateObject("Scripting.FileSystemObject")
Set g_oShell = CreateObject("WScript.Shell")

' Ends the demo at the first surprise, after saying what was expected.
Sub Expect(bOk, sWhat)
  If Not bOk Then
    WScript.Echo ""
    WScript.Echo "demo failed in " & g_sStep & ": " & sWhat
    WScript.Quit 1
  End If
End Sub

Function Padded(sText, lWidth)
  Padded = sText
  If Len(sText) < lWidth Then Padded = sText & Space(lWidth - Len(sText))
End Function

Function PadLeft(sText, lWidth)
  PadLeft = sText
  If Len(sText) < lWidth Then PadLeft = Space(lWidth - Len(sText)) & sText
End Function

Sub StepTitle(sTitle)
  g_lStep = g_lStep + 1
  g_sStep = "step " & g_lStep & " (" & sTitle & ")"
  WScript.Echo ""
  WScript.Echo PadLeft(CStr(g_lStep), 2) & "  " & sTitle
End Sub

Sub Show(sLabel, sValue)
  WScript.Echo "      " & Padded(sLabel, DEMO_LABEL_WIDTH) & " " & sValue
End Sub

Sub ShowTimed(sLabel, sValue, dMs)
  WScript.Echo "      " & Padded(sLabel, DEMO_LABEL_WIDTH) & " " & Padded(sValue, DEMO_VALUE_WIDTH) & _
    " " & Timing(dMs)
End Sub

' Milliseconds since dStart, a value of Timer (which starts again at midnight).
Function MsSince(dStart)
  Dim dNow
  dNow = Timer
  If dNow < dStart Then dNow = dNow + 86400
  MsSince = (dNow - dStart) * 1000
End Function

Function Timing(dMs)
  If dMs < g_dTick / 2 Then
    Timing = PadLeft("<" & FormatNumber(g_dTick, 2, True, False, False), 6) & " ms"
  Else
    Timing = PadLeft(FormatNumber(dMs, 2, True, False, False), 6) & " ms"
  End If
End Function

' One step of Timer, in milliseconds: the finest timing the script can tell.
Function TimerTick()
  Dim dStart, dNext
  dStart = Timer
  Do
    dNext = Timer
  Loop While dNext = dStart
  dStart = dNext
  Do
    dNext = Timer
  Loop While dNext = dStart
  TimerTick = (dNext - dStart) * 1000
  If TimerTick < 0 Then TimerTick = TimerTick + 86400000
End Function

Function YesNo(b)
  If b Then YesNo = "True" Else YesNo = "False"
End Function

' A value as a reader expects it; objects are named by the caller.
Function ShowValue(v)
  Select Case VarType(v)
    Case vbEmpty: ShowValue = "Empty"
    Case vbNull: ShowValue = "Null"
    Case vbBoolean: ShowValue = YesNo(v)
    Case vbString: ShowValue = """" & v & """"
    Case vbObject
      If v Is Nothing Then ShowValue = "Nothing" Else ShowValue = "an object"
    Case Else: ShowValue = CStr(v)
  End Select
End Function

Function RowCount(n)
  If n = 1 Then RowCount = n & " row" Else RowCount = n & " rows"
End Function

' Short names for objects, so a reader sees which references are one object.
Function NameOf(o)
  Dim i
  If o Is Nothing Then
    NameOf = "Nothing"
    Exit Function
  End If
  For i = 0 To g_lNamed - 1
    If g_aNamed(i) Is o Then
      NameOf = "data object #" & (i + 1)
      Exit Function
    End If
  Next
  Set g_aNamed(g_lNamed) = o
  g_lNamed = g_lNamed + 1
  NameOf = "data object #" & g_lNamed
End Function

Function Hex32(lNumber)
  Hex32 = "0x" & Right("0000000" & Hex(lNumber), 8)
End Function

' The error the last call raised (under On Error Resume Next), on three lines.
Sub ShowError(sLabel)
  Show sLabel, "raised " & Hex32(Err.Number) & " (" & Err.Number & ")"
  Show "", "source       " & Err.Source
  Show "", "description  " & Err.Description
End Sub

' True when the file can be renamed (and renames it back): no open source holds it.
Function IsFileFree(sFile)
  On Error Resume Next
  g_oFso.MoveFile sFile, sFile & ".moved"
  IsFileFree = (Err.Number = 0)
  Err.Clear
  On Error GoTo 0
  If IsFileFree Then g_oFso.MoveFile sFile & ".moved", sFile
End Function

' A variable of the process, or "" when it is not set.
Function Variable(sName)
  Variable = g_oShell.Environment("PROCESS")(sName)
End Function

' A text with its %VARIABLES% expanded. Wine's ExpandEnvironmentStrings counts
' the closing NUL as a character, which a file name must not carry.
Function Expanded(sText)
  Expanded = Replace(g_oShell.ExpandEnvironmentStrings(sText), Chr(0), "")
End Function

' The settings file the component reads when KP_SECURITY_SETTINGS is not set:
' kpsecurity.toml beside the KpPoolManager.dll of this script host's width.
Function InstalledSettings()
  Dim sClsid, sDll
  g_sStep = "the set-up, reading the registration of KpPoolManager.Pool"
  sClsid = g_oShell.RegRead("HKCR\KpPoolManager.Pool\CLSID\")
  sDll = Expanded(g_oShell.RegRead("HKCR\CLSID\" & sClsid & "\InprocServer32\"))
  g_sStep = "the set-up"
  InstalledSettings = g_oFso.BuildPath(g_oFso.GetParentFolderName(sDll), "kpsecurity.toml")
End Function

' The demo's own SQLite file, in a folder of the user's that the demo makes.
Function OwnDataSource()
  Dim sFolder, aParts, i, sPath
  sFolder = Expanded("%LOCALAPPDATA%")
  If InStr(sFolder, "%") > 0 Then sFolder = Expanded("%TEMP%")
  sFolder = g_oFso.BuildPath(sFolder, "KpPoolManager\demo")
  aParts = Split(sFolder, "\")
  sPath = aParts(0)
  For i = 1 To UBound(aParts)
    sPath = sPath & "\" & aParts(i)
    If Not g_oFso.FolderExists(sPath) Then g_oFso.CreateFolder sPath
  Next
  OwnDataSource = g_oFso.BuildPath(sFolder, "demo.sqlite")
End Function

Dim sSettings, sFrom, sDatabase, bOwnSource, bExisted, oClient, oData, vRows, dStart, dAll, dMs
Dim oPool, bSecure, bBound, bRemoved, aKeys, k, o7, o8, o9, oLent, oEntry, vChanged, vCount, vAgain
Dim oByKey, vSequenceKey, vAvailable, vInstantiated, oHeld, bBefore, bAfter, vGone, sInsert, sSelect
Dim sNote

' The settings, the data source and its table, made through the peer itself: the
' script speaks to data only through the component, as the application does.
Sub SetUp()
  sSettings = Variable("KP_SECURITY_SETTINGS")
  sFrom = "KP_SECURITY_SETTINGS"
  If Len(sSettings) = 0 Then
    sSettings = InstalledSettings()
    sFrom = "beside the registered KpPoolManager.dll"
  End If
  Expect g_oFso.FileExists(sSettings), "there is no settings file " & sSettings & " (" & sFrom & _
    "): make one with kpsecurity.exe keygen --out """ & sSettings & """, or set KP_SECURITY_SETTINGS"
  ' A data object opens KP_DATA_SOURCE when it is made. A script cannot set that
  ' variable for its own process under Wine, so without it the script opens its
  ' own file on each data object.
  sDatabase = Variable("KP_DATA_SOURCE")
  bOwnSource = (Len(sDatabase) = 0)
  If bOwnSource Then sDatabase = OwnDataSource()
  Show "settings", sSettings & " (" & sFrom & ")"

  bExisted = g_oFso.FileExists(sDatabase)
  Set oClient = New KpClient
  oClient.Configure sSettings
  g_sStep = "the set-up, creating KpDataServices.Data"
  If Not bOwnSource Then g_sStep = g_sStep & " (which opens KP_DATA_SOURCE, " & sDatabase & ")"
  Set oData = CreateObject("KpDataServices.Data")
  g_sStep = "the set-up"
  oData.BindInit oClient
  Expect oData.IsBound, "the script cannot bind to KpDataServices.Data: the settings files differ"
  If bOwnSource Then oData.OpenSource sDatabase
  oData.Execute "CREATE TABLE IF NOT EXISTS visits (id INTEGER PRIMARY KEY, sequence_key INTEGER " & _
    "NOT NULL, note TEXT NOT NULL, at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)"
  vRows = oData.Query("SELECT COUNT(*) FROM visits")
  oData.CloseSource
  Set oData = Nothing
  If bExisted Then
    Show "data source", sDatabase & " (reused: table " & DEMO_TABLE & " holds " & RowCount(vRows) & ")"
  Else
    Show "data source", sDatabase & " (created with table " & DEMO_TABLE & ")"
  End If
  If bOwnSource Then Show "", "the script opens it on each data object (KP_DATA_SOURCE is not set)"
  Show "timer step", FormatNumber(g_dTick, 2, True, False, False) & " ms (quicker calls show as below it)"
End Sub

' The steps; an error any of them raises ends the demo through Main.
Sub Walk()
  dAll = Timer

  StepTitle "Create a pool by ProgID ""KpPoolManager.Pool"""
  dStart = Timer
  Set oPool = CreateObject("KpPoolManager.Pool")
  dMs = MsSince(dStart)
  ShowTimed "CreateObject", "a new " & oPool.ClassName & ", version " & oPool.ClassVersion, dMs

  StepTitle "A fresh pool is secured and locked"
  bSecure = oPool.IsSecure
  bBound = oPool.IsBound
  Show "IsSecure", YesNo(bSecure)
  Show "IsBound", YesNo(bBound)
  Expect bSecure And Not bBound, "a new pool should be secured and not bound"
  On Error Resume Next
  oPool.Add 7
  Expect Err.Number <> 0, "Add 7 should raise an error on a locked pool"
  ShowError "Add 7"
  Expect Err.Number = &H80042CED, "Add 7 should raise the locked error"
  Err.Clear
  On Error GoTo 0
  bRemoved = oPool.Remove(7)
  Show "Remove 7", YesNo(bRemoved) & " (a locked pool answers, raises nothing)"
  Expect Not bRemoved, "Remove on a locked pool should answer False"

  StepTitle "Bind: BindInit with the script's own KpClient"
  dStart = Timer
  oPool.BindInit oClient
  dMs = MsSince(dStart)
  ShowTimed "BindInit", "challenge sent, answered by BindReply", dMs
  bBound = oPool.IsBound
  Show "IsBound", YesNo(bBound)
  Expect bBound, "the bind failed: the script and the pool do not share one settings file"

  StepTitle "Add three entries: each creates a KpDataServices.Data, binds it, opens its database"
  aKeys = Array(7, 8, 9)
  For Each k In aKeys
    dStart = Timer
    Set oData = oPool.Add(k)
    dMs = MsSince(dStart)
    If bOwnSource Then oData.OpenSource sDatabase
    Expect Not (oData Is Nothing), "Add " & k & " answered Nothing"
    If k = 7 Then Set o7 = oData
    If k = 8 Then Set o8 = oData
    If k = 9 Then Set o9 = oData
    ShowTimed "Add " & k, NameOf(oData) & ", IsConnected " & YesNo(oData.IsConnected), dMs
    Expect oData.IsConnected, "the new data object should have its data source open"
  Next
  Set oData = Nothing

  StepTitle "Lend entry 7 out, run a statement through it, take it back"
  dStart = Timer
  Set oLent = oPool.CheckOut(7)
  dMs = MsSince(dStart)
  ShowTimed "CheckOut 7", NameOf(oLent), dMs
  Expect oLent Is o7, "CheckOut 7 should answer the object Add 7 returned"
  Set oEntry = oPool.PooledObject(7)
  Show "Available", YesNo(oEntry.Available)
  sInsert = "INSERT INTO visits (sequence_key, note) VALUES (?, ?)"
  sNote = "checked out by demo.vbs"
  dStart = Timer
  vChanged = oLent.Execute(sInsert, 7, sNote)
  dMs = MsSince(dStart)
  Show "Execute", sInsert
  ShowTimed "", "with 7, """ & sNote & """: " & RowCount(vChanged) & " changed", dMs
  Expect vChanged = 1, "the INSERT should change one row"
  sSelect = "SELECT COUNT(*) FROM visits WHERE sequence_key = ?"
  vCount = oLent.Query(sSelect, 7)
  Show "Query", sSelect
  Show "", "with 7: " & ShowValue(vCount) & " (one row for each run of the demo)"
  Set vAgain = oPool.CheckOut(7)
  Show "CheckOut 7 again", ShowValue(vAgain) & " (already lent out; no error)"
  Expect vAgain Is Nothing, "a second CheckOut should answer Nothing"
  oPool.CheckIn 7
  Show "CheckIn 7", "Available " & YesNo(oEntry.Available)
  Expect oEntry.Available, "CheckIn should make the entry available"
  Set oLent = Nothing

  StepTitle "Read entry 7 by key: Object and PooledObject"
  Set oByKey = oPool.Object(7)
  Show "Object 7", NameOf(oByKey)
  Set oEntry = oPool.PooledObject(7)
  vSequenceKey = oEntry.SequenceKey
  vAvailable = oEntry.Available
  vInstantiated = oEntry.IsInstantiated
  Set oHeld = oEntry.Object
  Show "PooledObject 7", "SequenceKey " & ShowValue(vSequenceKey) & ", Available " & ShowValue(vAvailable) & _
    ", IsInstantiated " & ShowValue(vInstantiated)
  Show "PooledObject 7 .Object", NameOf(oHeld)
  If oByKey Is o7 And oHeld Is o7 Then
    Show "one and the same object", "yes: Add, CheckOut, Object, PooledObject.Object"
  Else
    Show "one and the same object", "NO"
  End If
  Expect oByKey Is o7 And oHeld Is o7, "every read should answer the object Add 7 returned"
  Expect vSequenceKey = 7 And vAvailable And vInstantiated, _
    "entry 7 should read SequenceKey 7, Available True, IsInstantiated True"
  Set oByKey = Nothing
  Set oHeld = Nothing
  Set oEntry = Nothing

  StepTitle "Remove entry 7: its data source is closed"
  bBefore = o7.IsConnected
  Show "IsConnected before", YesNo(bBefore) & " (on " & NameOf(o7) & ", which the caller still holds)"
  dStart = Timer
  bRemoved = oPool.Remove(7)
  dMs = MsSince(dStart)
  ShowTimed "Remove 7", YesNo(bRemoved), dMs
  bAfter = o7.IsConnected
  Show "IsConnected after", YesNo(bAfter) & " (Remove closed the data source)"
  Set vGone = oPool.Object(7)
  Show "Object 7", ShowValue(vGone) & " (the entry is gone)"
  Expect bBefore And bRemoved And Not bAfter, "Remove 7 should close the data source and answer True"

  StepTitle "Remove entry 7 again"
  bRemoved = oPool.Remove(7)
  Show "Remove 7", YesNo(bRemoved) & " (no such entry; no error)"
  Expect Not bRemoved, "a second Remove should answer False"

  StepTitle "Add a key that is already in the pool"
  On Error Resume Next
  oPool.Add 8
  Expect Err.Number <> 0, "Add 8 should raise an error for a key already in the pool"
  ShowError "Add 8"
  Expect Err.Number = 457, "a second Add 8 should raise the duplicate-key error"
  Err.Clear
  On Error GoTo 0
  Show "", "entry 8 stays as it was: " & NameOf(oPool.Object(8))
  Expect oPool.Object(8) Is o8, "the refused Add 8 should leave entry 8 as it was"

  StepTitle "Let go of the pool: it ends and closes no data source"
  dStart = Timer
  Set oPool = Nothing
  dMs = MsSince(dStart)
  ShowTimed "last reference released", "the pool ended", dMs
  Show "IsConnected", YesNo(o8.IsConnected) & " on " & NameOf(o8) & " (entry 8, still held)"
  Expect o8.IsConnected, "the pool's end should close no data source"
  Show "IsConnected", YesNo(o9.IsConnected) & " on " & NameOf(o9) & " (entry 9, still held)"
  Expect o9.IsConnected, "the pool's end should close no data source"
  vRows = o8.Query("SELECT COUNT(*) FROM visits")
  Show "Query through " & NameOf(o8), "COUNT(*) " & ShowValue(vRows) & ": still usable"

  StepTitle "Live objects: does any data object outlive its last reference?"
  Show "data source file", "held: " & YesNo(Not IsFileFree(sDatabase)) & " (the caller holds 3 data objects)"
  Expect Not IsFileFree(sDatabase), "the open data objects should hold the data source file"
  Set o7 = Nothing
  Set o8 = Nothing
  Set o9 = Nothing
  For k = 0 To g_lNamed - 1
    Set g_aNamed(k) = Nothing
  Next
  Show "", "the caller lets go of its 3 data objects"
  Show "data source file", "held: " & YesNo(Not IsFileFree(sDatabase)) & " (no data object is left open)"
  Expect IsFileFree(sDatabase), "no data object should outlive its last reference"

  WScript.Echo ""
  WScript.Echo "All " & g_lStep & " steps went as expected (" & FormatNumber(MsSince(dAll), 1, True, False, False) & " ms)."
End Sub

' An error raised anywhere in the set-up or the walk comes back here, which says
' where and what it was: a script host may otherwise end a script without a word.
Sub Main()
  g_dTick = TimerTick()
  On Error Resume Next
  SetUp
  If Err.Number = 0 Then Walk
  If Err.Number <> 0 Then
    WScript.Echo ""
    WScript.Echo "demo failed in " & g_sStep & ": " & Err.Description & " (" & Err.Source & ", error " & _
      Hex32(Err.Number) & ")"
    WScript.Quit 1
  End If
End Sub

Main

' pool_bench.vbs: the pool's costs as a script sees them, in one cscript run
' (scripts/windows-bench-vbs.sh joins it after kpclient.vbs). A loop of CheckOut
' and CheckIn over a pool of 100 entries beside the same number of reads and
' writes of a Scripting.Dictionary of 100 entries and beside the empty loop with
' the same key arithmetic, and an Add+Remove cycle with the real data peer, its
' creation, bind handshake and close included. Each is measured 5 times with
' Timer, the four taking turns so that a change in the machine's load falls on
' all of them. Timer steps by 1/256 s under Wine, so each loop runs long enough
' (100,000 pairs, some 0.4 s) that a step is about 1% of it. The medians are
' printed, and the pool / Dictionary ratio gross and net of the empty loop (most
' of a pair's time is the script's own loop and key arithmetic).

Const BENCH_ENTRIES = 100
Const BENCH_ROUNDS = 5
Const BENCH_LOOKUPS = 100000     ' CheckOut+CheckIn pairs, or Dictionary read+write pairs
Const BENCH_CYCLES = 250         ' Add+Remove cycles

Dim g_aPool(4), g_aDictionary(4), g_aEmpty(4), g_aCycle(4)

' Seconds since dStart, a value of Timer (which starts again at midnight).
Function SecondsSince(dStart)
  Dim dNow
  dNow = Timer
  If dNow < dStart Then dNow = dNow + 86400
  SecondsSince = dNow - dStart
End Function

' The median of the rounds in aRuns (sorts them).
Function Median(aRuns)
  Dim i, j, d
  For i = 0 To BENCH_ROUNDS - 2
    For j = i + 1 To BENCH_ROUNDS - 1
      If aRuns(j) < aRuns(i) Then
        d = aRuns(i)
        aRuns(i) = aRuns(j)
        aRuns(j) = d
      End If
    Next
  Next
  Median = aRuns(BENCH_ROUNDS \ 2)
End Function

Function Us(dSeconds, lCount)
  Us = FormatNumber(dSeconds * 1000000 / lCount, 2, True, False, False) & " us"
End Function

Function Fails(sWhat)
  WScript.Echo "bench failed: " & sWhat
  WScript.Quit 1
End Function

' Each pass of the loops below is one pair of calls on the object, by name.
Function TimePool(oPool)
  Dim i, k, o, dStart
  dStart = Timer
  For i = 1 To BENCH_LOOKUPS
    k = (i Mod BENCH_ENTRIES) + 1
    Set o = oPool.CheckOut(k)
    oPool.CheckIn k
  Next
  TimePool = SecondsSince(dStart)
  If o Is Nothing Then Fails "CheckOut answered Nothing"
End Function

Function TimeDictionary(oDictionary)
  Dim i, k, b, dStart
  dStart = Timer
  For i = 1 To BENCH_LOOKUPS
    k = (i Mod BENCH_ENTRIES) + 1
    b = oDictionary.Item(k)
    oDictionary.Item(k) = True
  Next
  TimeDictionary = SecondsSince(dStart)
  If Not b Then Fails "the Dictionary lost an entry"
End Function

' The loop and its key arithmetic alone, as the two loops above run them.
Function TimeEmptyLoop()
  Dim i, k, dStart
  dStart = Timer
  For i = 1 To BENCH_LOOKUPS
    k = (i Mod BENCH_ENTRIES) + 1
  Next
  TimeEmptyLoop = SecondsSince(dStart)
  If k < 1 Then Fails "the loop lost its key"
End Function

Function TimeAddRemove(oPool)
  Dim i, o, dStart
  dStart = Timer
  For i = 1 To BENCH_CYCLES
    Set o = oPool.Add(BENCH_ENTRIES + 1)
    If Not oPool.Remove(BENCH_ENTRIES + 1) Then Fails "Remove answered False"
  Next
  TimeAddRemove = SecondsSince(dStart)
  If o.IsConnected Then Fails "Remove left the data source open"
End Function

Dim oClient, oPool, oDictionary, i, r, dPool, dDictionary, dEmpty, dCycle

Set oClient = New KpClient
oClient.Configure ""
Set oPool = CreateObject("KpPoolManager.Pool")
oPool.BindInit oClient
If Not oPool.IsBound Then Fails "the pool refused the bind: the settings files differ"
Set oDictionary = CreateObject("Scripting.Dictionary")
For i = 1 To BENCH_ENTRIES
  If oPool.Add(i) Is Nothing Then Fails "Add " & i & " answered Nothing"
  oDictionary.Add i, True
Next
If Not oPool.PooledObject(1).Object.IsConnected Then Fails "the data peer has no source open"

WScript.Echo "pool of " & BENCH_ENTRIES & " entries with " & oPool.PooledObject(1).Object & _
  "; " & BENCH_ROUNDS & " rounds, medians"
For r = 0 To BENCH_ROUNDS - 1
  g_aPool(r) = TimePool(oPool)
  g_aDictionary(r) = TimeDictionary(oDictionary)
  g_aEmpty(r) = TimeEmptyLoop()
  g_aCycle(r) = TimeAddRemove(oPool)
Next
dPool = Median(g_aPool)
dDictionary = Median(g_aDictionary)
dEmpty = Median(g_aEmpty)
dCycle = Median(g_aCycle)

WScript.Echo "CheckOut+CheckIn           " & Us(dPool, BENCH_LOOKUPS) & " a pair (" & BENCH_LOOKUPS & " pairs)"
WScript.Echo "Dictionary read+write      " & Us(dDictionary, BENCH_LOOKUPS) & " a pair (" & BENCH_LOOKUPS & " pairs)"
WScript.Echo "empty loop, same keys      " & Us(dEmpty, BENCH_LOOKUPS) & " a pass (" & BENCH_LOOKUPS & " passes)"
If dDictionary > 0 Then
  WScript.Echo "ratio pool / Dictionary    " & FormatNumber(dPool / dDictionary, 2, True, False, False) & " gross"
End If
If dDictionary > dEmpty Then
  WScript.Echo "ratio pool / Dictionary    " & FormatNumber((dPool - dEmpty) / (dDictionary - dEmpty), 2, True, False, False) & _
    " net of the empty loop"
End If
WScript.Echo "Add+Remove, real peer      " & Us(dCycle, BENCH_CYCLES) & " a cycle (" & BENCH_CYCLES & _
  " cycles: creation, handshake, SQLite open and close)"
WScript.Echo "bench complete"

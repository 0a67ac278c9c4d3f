' Instances of the script's own classes handed to BindInit: the pool calls
' BindReply on them by name like on any object, and every answer but the right
' one, or no BindReply at all, leaves the pool locked and raises nothing, also on
' a pool that was bound. A class of the script's own that relays to a KpClient
' binds, so the refusals are the answers' doing and not the script objects'.

' Records what the pool sent, and answers with what it was told to.
Class Answerer
  Public Challenges
  Public Answer
  Private Sub Class_Initialize()
    Challenges = 0
    Answer = "garbage"
  End Sub
  Public Function BindReply(vChallenge)
    If VarType(vChallenge) = vbString And Len(vChallenge) >= 40 Then Challenges = Challenges + 1
    BindReply = Answer
  End Function
End Class

' Answers with the challenge itself: a cipher text, but of the wrong plain text.
Class Echo
  Public Function BindReply(vChallenge)
    BindReply = vChallenge
  End Function
End Class

' Answers with a well-formed cipher text of the wrong counter.
Class WrongCounter
  Private m_oCipher
  Private Sub Class_Initialize()
    Set m_oCipher = New KpTextCipher
    m_oCipher.Load ""
  End Sub
  Public Function BindReply(vChallenge)
    BindReply = m_oCipher.Encrypt("x" & Mid(m_oCipher.Decrypt(vChallenge), 13))
  End Function
End Class

Class Raiser
  Public Function BindReply(vChallenge)
    Err.Raise vbObjectError + 77, "Raiser", "no reply from this one"
  End Function
End Class

Class SubOnly
  Public Sub BindReply(vChallenge)
  End Sub
End Class

Class NoBindReply
  Public Function Reply(vChallenge)
    Reply = vChallenge
  End Function
End Class

Class PropertyOnly
  Public BindReply
End Class

' Relays to a KpClient of its own: the right answer from a script class.
Class Relay
  Private m_oClient
  Public Calls
  Private Sub Class_Initialize()
    Set m_oClient = NewClient()
    Calls = 0
  End Sub
  Public Function BindReply(vChallenge)
    Calls = Calls + 1
    BindReply = m_oClient.BindReply(vChallenge)
  End Function
End Class

Dim oClient, oPool, oPeer, oRelay, oAnswerer, aWrong, aNames, i, oWrong, lBefore, oErrCheck

Set oClient = NewClient()
Set oAnswerer = New Answerer
Set oRelay = New Relay

' --- The script's objects are called: the pool sends a challenge to each.
Set oPool = CreateObject("KpPoolManager.Pool")
oPool.BindInit oAnswerer
Check oAnswerer.Challenges = 1, "BindInit called the script object's BindReply once with a cipher text"
Check Not oPool.IsBound, "a wrong answer leaves the pool locked"
oPool.BindInit oRelay
Check oRelay.Calls = 1 And oPool.IsBound, "a script class relaying to a KpClient binds the pool"
Set oPeer = oPool.Add(7)

' --- Wrong answers and no BindReply: locked, nothing raised, on a bound pool too.
aNames = Array("a text that is no cipher text", "Empty", "a number", "Null", "the challenge itself", _
  "the wrong counter", "a raised error", "a Sub", "no BindReply", "a BindReply field", "Nothing")
For i = 0 To UBound(aNames)
  Select Case i
    Case 0: Set oWrong = New Answerer
    Case 1: Set oWrong = New Answerer: oWrong.Answer = Empty
    Case 2: Set oWrong = New Answerer: oWrong.Answer = 12345
    Case 3: Set oWrong = New Answerer: oWrong.Answer = Null
    Case 4: Set oWrong = New Echo
    Case 5: Set oWrong = New WrongCounter
    Case 6: Set oWrong = New Raiser
    Case 7: Set oWrong = New SubOnly
    Case 8: Set oWrong = New NoBindReply
    Case 9: Set oWrong = New PropertyOnly: oWrong.BindReply = "garbage"
    Case 10: Set oWrong = New Answerer: Set oWrong.Answer = Nothing
  End Select
  oPool.BindInit oRelay
  Check oPool.IsBound, "the pool is bound before the script object answering " & aNames(i)
  lBefore = oRelay.Calls
  On Error Resume Next
  oPool.BindInit oWrong
  Caught
  On Error GoTo 0
  CheckNoError "BindInit with a script object answering " & aNames(i)
  Check Not oPool.IsBound, "a script object answering " & aNames(i) & " leaves the bound pool locked"
  On Error Resume Next
  Set oErrCheck = oPool.Add(8)
  Caught
  On Error GoTo 0
  CheckRaised KP_LOCKED_NUMBER, KP_LOCKED_SOURCE, KP_LOCKED_DESCRIPTION, _
    "Add after a script object answering " & aNames(i)
  Check oRelay.Calls = lBefore, "the pool called only the object it was handed"
Next

' --- A new pool, handed a script object without BindReply, is locked and raises nothing.
Set oPool = CreateObject("KpPoolManager.Pool")
On Error Resume Next
oPool.BindInit New NoBindReply
Caught
On Error GoTo 0
CheckNoError "BindInit of a new pool with an object without BindReply"
Check Not oPool.IsBound, "a new pool handed an object without BindReply stays locked"

' --- The first pool has ended: its peer was neither asked more nor closed.
Set oPool = Nothing
Check oPeer.Closes = 0 And oPeer.CallLog = KP_PEER_BOUND, "the binds called nothing on the peer"
Set oPool = BoundPool(oClient)
Check oPool.IsBound, "a KpClient still binds a fresh pool"

Finish

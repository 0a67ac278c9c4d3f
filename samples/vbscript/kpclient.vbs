' kpclient.vbs: the client side of the KpPoolManager bind handshake, for scripts.
'
' A script that wants to bind a pool includes this file in its own text and hands
' a KpClient of its own to the pool's BindInit; the pool calls BindReply on it:
'
'     Set oClient = New KpClient
'     oClient.Configure ""          ' "" = the file named by KP_SECURITY_SETTINGS
'     oPool.BindInit oClient
'
' Include it with ExecuteGlobal of the file's text where the script host has it
' (Windows), or join the files before running them (Wine 8's VBScript has neither
' Execute nor ExecuteGlobal). On purpose there is no creatable object that answers
' challenges: it would let every script on the machine bind a pool. Whoever can
' read the settings file can bind; the file stays private to its owner.
'
' Characters are taken by their codes in Windows-1252 through Chr and Asc, so the
' script host must run with that code page (under Wine: LC_ALL=C.UTF-8).
'
' Written for Wine 8's VBScript as well as Windows' own: no Execute, GetRef, ChrW,
' AscW, DateDiff, Join or TypeName(Nothing); no "Dim a()" before a ReDim; one name
' per Public or Private statement in a class; and no reliance on Mid refusing a
' start below 1 (Wine's does not) or on Round's halves (Wine's go up; CLng's go to
' even in both).

Const KP_ENCRYPT_ERROR = &H80042716    ' vbObjectError + 10006
Const KP_DECRYPT_ERROR = &H80042715    ' vbObjectError + 10005
Const KP_SETTINGS_ERROR = &H8004271A   ' vbObjectError + 10010
Const KP_ENCRYPT_SOURCE = "KpClient.Encrypt"
Const KP_DECRYPT_SOURCE = "KpClient.Decrypt"
Const KP_SETTINGS_SOURCE = "KpClient.Settings"
Const KP_ENCRYPT_FAILED = "Error encrypting data."
Const KP_DECRYPT_FAILED = "Error deciphering encrypted data."
Const KP_INT16_MAX = 32767

' The illegal-character message, with its line break and its quoted characters.
Function KpIllegalCharacterMessage()
  KpIllegalCharacterMessage = "Illegal character found." & vbCrLf & _
    "Passwords should contain only standard printable ASCII characters, excluding chars " & _
    Chr(34) & "~" & Chr(34) & " and " & Chr(34) & "}" & Chr(34) & "."
End Function

' The text cipher under the [text_cipher] settings of a settings file. Encrypt and
' Decrypt raise the cipher's errors; nothing here ever puts a key byte in a message.
Class KpTextCipher
  Private m_bLoaded
  Private m_lCodeLow
  Private m_lCodeHigh
  Private m_lCodeRange
  Private m_lStartSpan
  Private m_lNoiseModulus
  Private m_lMinCipherLength
  Private m_lBarEscape
  Private m_lSemicolonEscape
  Private m_aKey          ' the text key's codes, positions 1 to m_lKeyLength
  Private m_lKeyLength
  Private m_bIllegal

  Private Sub Class_Initialize()
    m_bLoaded = False
  End Sub

  Public Property Get IsLoaded()
    IsLoaded = m_bLoaded
  End Property

  ' Reads the settings: sPath, or when it is empty the file that the environment
  ' variable KP_SECURITY_SETTINGS names. Raises KP_SETTINGS_ERROR saying what is
  ' wrong; the cipher stays unusable then.
  Public Sub Load(sPath)
    Dim sFile, sText, oValues, sProblem
    m_bLoaded = False
    sFile = sPath
    If Len(sFile) = 0 Then
      sFile = CreateObject("WScript.Shell").Environment("PROCESS")("KP_SECURITY_SETTINGS")
    End If
    If Len(sFile) = 0 Then
      Err.Raise KP_SETTINGS_ERROR, KP_SETTINGS_SOURCE, _
        "No security settings file: give its path or set KP_SECURITY_SETTINGS."
    End If
    sText = KpReadSettingsText(sFile)
    Set oValues = CreateObject("Scripting.Dictionary")
    sProblem = KpParseToml(sText, oValues)
    If Len(sProblem) = 0 Then sProblem = TakeSettings(oValues)
    If Len(sProblem) > 0 Then
      Err.Raise KP_SETTINGS_ERROR, KP_SETTINGS_SOURCE, "Security settings file " & sFile & ": " & sProblem
    End If
    m_bLoaded = True
  End Sub

  ' Takes and checks the text cipher's values; answers the first problem, or "".
  Private Function TakeSettings(oValues)
    Dim sProblem, aFirst, aControl, aSecond, i, j, lCode
    TakeSettings = ""
    sProblem = KpNeedInteger(oValues, "format", 1, 1, lCode)
    If Len(sProblem) = 0 Then sProblem = KpNeedInteger(oValues, "text_cipher.code_low", 0, 254, m_lCodeLow)
    If Len(sProblem) = 0 Then sProblem = KpNeedInteger(oValues, "text_cipher.code_high", 0, 254, m_lCodeHigh)
    If Len(sProblem) = 0 Then sProblem = KpNeedInteger(oValues, "text_cipher.start_span", 0, KP_INT16_MAX, m_lStartSpan)
    If Len(sProblem) = 0 Then sProblem = KpNeedInteger(oValues, "text_cipher.noise_modulus", 1, KP_INT16_MAX, m_lNoiseModulus)
    If Len(sProblem) = 0 Then sProblem = KpNeedInteger(oValues, "text_cipher.min_cipher_length", 2, KP_INT16_MAX, m_lMinCipherLength)
    If Len(sProblem) = 0 Then sProblem = KpNeedInteger(oValues, "text_cipher.bar_escape", 0, 255, m_lBarEscape)
    If Len(sProblem) = 0 Then sProblem = KpNeedInteger(oValues, "text_cipher.semicolon_escape", 0, 255, m_lSemicolonEscape)
    If Len(sProblem) = 0 Then sProblem = KpNeedHex(oValues, "text_cipher.key_first", 45, aFirst)
    If Len(sProblem) = 0 Then sProblem = KpNeedHex(oValues, "text_cipher.key_control", 1, aControl)
    If Len(sProblem) = 0 Then sProblem = KpNeedHex(oValues, "text_cipher.key_second", 65, aSecond)
    If Len(sProblem) > 0 Then
      TakeSettings = sProblem
      Exit Function
    End If
    If aControl(0) > 31 And aControl(0) <> 127 Then
      TakeSettings = "text_cipher.key_control must be a control code (00-1f or 7f)"
      Exit Function
    End If
    If m_lCodeLow > m_lCodeHigh Then
      TakeSettings = "text_cipher.code_low must not exceed code_high"
      Exit Function
    End If
    If m_lCodeLow > 45 Or m_lCodeHigh < 124 Then
      TakeSettings = "text_cipher.code_low..code_high must hold every character of the handshake (45 to 124)"
      Exit Function
    End If
    m_lCodeRange = m_lCodeHigh - m_lCodeLow + 1
    m_lKeyLength = 111
    ReDim m_aKey(m_lKeyLength)
    For i = 0 To 44
      m_aKey(i + 1) = aFirst(i)
    Next
    m_aKey(46) = aControl(0)
    For i = 0 To 64
      m_aKey(i + 47) = aSecond(i)
    Next
    If m_lKeyLength < m_lStartSpan + 2 Then
      TakeSettings = "text_cipher.start_span must leave two key characters (at most 109)"
      Exit Function
    End If
    If m_lBarEscape = m_lSemicolonEscape Then
      TakeSettings = "text_cipher.bar_escape and semicolon_escape must differ"
      Exit Function
    End If
    For Each lCode In Array(m_lBarEscape, m_lSemicolonEscape)
      If lCode >= m_lCodeLow And lCode <= m_lCodeHigh + 1 Then
        TakeSettings = "text_cipher escapes must lie outside code_low..code_high+1"
        Exit Function
      End If
      For i = 1 To m_lStartSpan + 1
        If m_aKey(i) = lCode Then
          TakeSettings = "text_cipher escapes must differ from the key's start characters"
          Exit Function
        End If
      Next
    Next
    For i = 1 To m_lStartSpan + 1
      For j = 1 To i - 1
        If m_aKey(j) = m_aKey(i) Then
          TakeSettings = "the text key's start characters must not occur earlier in the key"
          Exit Function
        End If
      Next
    Next
  End Function

  ' The cipher text of sPlain. Raises the encryption error: the illegal-character
  ' message for a character outside code_low..code_high, else KP_ENCRYPT_FAILED.
  Public Function Encrypt(sPlain)
    Dim sOut, lErr
    m_bIllegal = False
    On Error Resume Next
    sOut = EncryptText(sPlain)
    lErr = Err.Number
    On Error GoTo 0
    If lErr <> 0 Then
      If m_bIllegal Then
        Err.Raise KP_ENCRYPT_ERROR, KP_ENCRYPT_SOURCE, KpIllegalCharacterMessage()
      End If
      Err.Raise KP_ENCRYPT_ERROR, KP_ENCRYPT_SOURCE, KP_ENCRYPT_FAILED
    End If
    Encrypt = sOut
  End Function

  ' The plain text of sCipher; raises the decryption error when it is malformed.
  Public Function Decrypt(sCipher)
    Dim sOut, lErr
    On Error Resume Next
    sOut = DecryptText(sCipher)
    lErr = Err.Number
    On Error GoTo 0
    If lErr <> 0 Then Err.Raise KP_DECRYPT_ERROR, KP_DECRYPT_SOURCE, KP_DECRYPT_FAILED
    Decrypt = sOut
  End Function

  ' Every failure below raises some error, which Encrypt turns into its own.
  Private Function EncryptText(sPlain)
    Dim sText, lLength, i, lCode, dNow, s, n, t, h, p, aOut, k
    If Not m_bLoaded Then Err.Raise KP_ENCRYPT_ERROR
    sText = CStr(sPlain)
    lLength = Len(sText)
    ' 1. Validation. Positions count in 16 bits, so the loop over a text of
    ' 32,767 characters or more overflows once the characters it checked pass.
    For i = 1 To lLength
      If i > KP_INT16_MAX Then Err.Raise 6
      lCode = Asc(Mid(sText, i, 1))
      If lCode < m_lCodeLow Or lCode > m_lCodeHigh Then
        m_bIllegal = True
        Err.Raise KP_ENCRYPT_ERROR
      End If
    Next
    If lLength >= KP_INT16_MAX Then Err.Raise 6
    lLength = CInt(lLength)
    ' 2. Seeding: the digits of hour x month, then those of the second.
    dNow = Now
    Randomize CLng(CStr(Hour(dNow) * Month(dNow)) & CStr(Second(dNow)))
    ' 3. Start offset, 1 to start_span + 1 (CLng rounds halves to even).
    s = CLng(Rnd * m_lStartSpan + 1)
    ' 5. Counts, 16-bit.
    n = CInt(s Mod m_lNoiseModulus)
    t = CInt(m_lMinCipherLength - 2 - n - lLength)
    h = CInt(2 + n)
    ' 6. Start and length characters.
    ReDim aOut(h + lLength + KpAtLeast0(t) - 1)
    aOut(0) = Chr(m_aKey(s))
    aOut(1) = Chr(CLng(m_aKey(s + 1) + lLength) Mod m_lCodeRange + m_lCodeLow)
    ' 7. Leading noise.
    k = 2
    For i = 1 To n
      aOut(k) = Chr(CLng(Rnd * m_lCodeRange + m_lCodeLow))
      k = k + 1
    Next
    ' 8. Body: the key position follows the character's place in the cipher text.
    For i = 1 To lLength
      p = CLng((CLng(i) + s + h) * s) Mod m_lKeyLength + 1
      aOut(k) = Chr(CInt(m_aKey(p) + Asc(Mid(sText, i, 1))) Mod m_lCodeRange + m_lCodeLow)
      k = k + 1
    Next
    ' 9. Re-seeding from the clock, 10. trailing noise.
    Randomize
    For i = 1 To t
      aOut(k) = Chr(CLng(Rnd * m_lCodeRange + m_lCodeLow))
      k = k + 1
    Next
    ' 11. Substitutions: every bar, then every semicolon.
    EncryptText = Replace(Replace(KpJoin(aOut), "|", Chr(m_lBarEscape)), ";", Chr(m_lSemicolonEscape))
  End Function

  Private Function DecryptText(sCipher)
    Dim sText, lFirst, s, i, K, H, D, n, j, lLast, p, v, aOut
    sText = CStr(sCipher)
    If Len(sText) = 0 Then
      DecryptText = ""
      Exit Function
    End If
    If Not m_bLoaded Then Err.Raise KP_DECRYPT_ERROR
    ' 3. Substitutions undone: bars first, then semicolons.
    sText = Replace(Replace(sText, Chr(m_lBarEscape), "|"), Chr(m_lSemicolonEscape), ";")
    ' 4. Start offset: the first occurrence of the first character in the key.
    lFirst = Asc(Left(sText, 1))
    s = 0
    For i = 1 To m_lKeyLength
      If m_aKey(i) = lFirst Then
        s = i
        Exit For
      End If
    Next
    ' 5. Length. A text of one character has no length character: Asc("") fails,
    ' as does a start at the key's last position (no key character after it).
    K = m_aKey(s + 1)
    H = Asc(Mid(sText, 2, 1))
    D = (CInt(H - K) Mod m_lCodeRange) - m_lCodeLow
    Do While D < 0
      D = D + m_lCodeRange
    Loop
    D = CInt(D)
    ' 6., 7. Body, 16-bit positions; a text that ends early fails on Asc("").
    n = CInt(s Mod m_lNoiseModulus)
    lLast = CInt(n + 2 + D)
    If lLast >= KP_INT16_MAX Then Err.Raise 6
    If D = 0 Then
      DecryptText = ""
      Exit Function
    End If
    ReDim aOut(D - 1)
    For j = n + 3 To lLast
      p = CLng((CLng(j) + s) * s) Mod m_lKeyLength + 1
      v = (CInt(Asc(Mid(sText, j, 1)) - m_aKey(p)) Mod m_lCodeRange) - m_lCodeLow
      Do While v < m_lCodeLow
        v = v + m_lCodeRange
      Loop
      aOut(j - n - 3) = Chr(v)
    Next
    DecryptText = KpJoin(aOut)
  End Function
End Class

' The object a script hands to a pool's BindInit. It answers only BindReply, and
' keeps its cipher to itself, so whoever it is handed to gets no cipher oracle.
Class KpClient
  Private m_oCipher

  Private Sub Class_Initialize()
    Set m_oCipher = New KpTextCipher
  End Sub

  ' Reads the settings once (see KpTextCipher.Load); a second call is refused, so
  ' a server that is handed this object cannot point it at other keys.
  Public Sub Configure(sPath)
    If m_oCipher.IsLoaded Then
      Err.Raise KP_SETTINGS_ERROR, KP_SETTINGS_SOURCE, "The client is configured already."
    End If
    m_oCipher.Load sPath
  End Sub

  ' The answer to a challenge: the encrypted counter followed by a filler, the
  ' cipher text of the empty text when the challenge makes no sense, or Empty when
  ' it is no text or nothing can be encrypted. Raises nothing.
  Public Function BindReply(vChallenge)
    Dim sText, sPlain, o, c, e, sStampLength, sCounterLength, sReplyPlain, lFailed
    BindReply = Empty
    On Error Resume Next
    Err.Clear
    sText = CStr(vChallenge)
    lFailed = Err.Number
    Err.Clear
    If lFailed <> 0 Then Exit Function
    sPlain = ""
    sPlain = m_oCipher.Decrypt(sText)
    Err.Clear
    o = InStr(1, sPlain, "[|[", vbBinaryCompare)
    c = InStr(1, sPlain, ":|:", vbBinaryCompare)
    e = InStr(1, sPlain, "^.^", vbBinaryCompare)
    sStampLength = ""
    sStampLength = KpPart(sPlain, o + 3, c - (o + 3))
    Err.Clear
    sCounterLength = ""
    sCounterLength = KpPart(sPlain, c + 3, e - (c + 3))
    Err.Clear
    sReplyPlain = ""
    sReplyPlain = KpReplyPlain(sPlain, sStampLength, sCounterLength)
    Err.Clear
    BindReply = m_oCipher.Encrypt(sReplyPlain)
    Err.Clear
  End Function
End Class

' The reply's plain text: the counter, found through the two length fields, and a
' filler of 1 to 3200 days in seconds. Raises when a field is no number or the
' counter's place makes no sense.
Function KpReplyPlain(sPlain, sStampLength, sCounterLength)
  Dim r, lDays, lStart, lLength, sCounter, dFrom, dTo
  r = Rnd
  lDays = Int(3200 * r + 1)
  ' The stamp length is read as a number and 1 added before the sum is taken to a
  ' whole number (CLng: halves to even).
  lStart = CLng(CDbl(sStampLength) + 1)
  lLength = CLng(sCounterLength)
  sCounter = KpPart(sPlain, lStart, lLength)
  dFrom = Now
  dTo = DateAdd("d", lDays, Now)
  KpReplyPlain = sCounter & KpWholeSeconds(dFrom, dTo)
End Function

' The decimal text of the whole seconds from dFrom to dTo (no DateDiff in Wine 8).
Function KpWholeSeconds(dFrom, dTo)
  KpWholeSeconds = CStr(CLng(Round((CDbl(dTo) - CDbl(dFrom)) * 86400)))
End Function

' The part of sText from the 1-based lStart, lLength long: a start below 1 or a
' negative length raises; a start past the end gives ""; a length past the end is
' cut there.
Function KpPart(sText, lStart, lLength)
  If lStart < 1 Or lLength < 0 Then Err.Raise 5
  KpPart = Mid(sText, lStart, lLength)
End Function

' The pieces of a text joined, in chunks, so a long text is not copied per piece.
Function KpJoin(aPieces)
  Dim i, sAll, sChunk
  sAll = ""
  sChunk = ""
  For i = 0 To UBound(aPieces)
    sChunk = sChunk & aPieces(i)
    If Len(sChunk) >= 512 Then
      sAll = sAll & sChunk
      sChunk = ""
    End If
  Next
  KpJoin = sAll & sChunk
End Function

Function KpAtLeast0(lValue)
  If lValue > 0 Then KpAtLeast0 = lValue Else KpAtLeast0 = 0
End Function

' The settings file's text; raises KP_SETTINGS_ERROR when it cannot be read.
Function KpReadSettingsText(sFile)
  Dim oFso, oStream, lErr
  Set oFso = CreateObject("Scripting.FileSystemObject")
  If Not oFso.FileExists(sFile) Then
    Err.Raise KP_SETTINGS_ERROR, KP_SETTINGS_SOURCE, "Security settings file " & sFile & " does not exist."
  End If
  On Error Resume Next
  Set oStream = oFso.OpenTextFile(sFile, 1)
  If Err.Number = 0 Then
    KpReadSettingsText = ""
    If Not oStream.AtEndOfStream Then KpReadSettingsText = oStream.ReadAll()
    oStream.Close
  End If
  lErr = Err.Number
  On Error GoTo 0
  If lErr <> 0 Then
    Err.Raise KP_SETTINGS_ERROR, KP_SETTINGS_SOURCE, "Security settings file " & sFile & " cannot be read."
  End If
End Function

' Reads the TOML that settings files use: [table] headers, key = value with bare
' keys, integers (decimal, 0x, 0o, 0b, with "_" between digits) and one-line
' strings, and comments. Fills oValues with "table.key" -> value (see KpTomlValue);
' answers the first problem, or "".
Function KpParseToml(sText, oValues)
  Dim aLines, i, sLine, sTable, lEq, sKey, sValue, sName, vValue, sProblem
  KpParseToml = ""
  sTable = ""
  aLines = Split(Replace(sText, vbCr, ""), vbLf)
  For i = 0 To UBound(aLines)
    sLine = Trim(Replace(aLines(i), vbTab, " "))
    If Len(sLine) = 0 Or Left(sLine, 1) = "#" Then
      ' nothing
    ElseIf Left(sLine, 1) = "[" Then
      sValue = KpStripComment(sLine)
      If Left(sValue, 2) = "[[" Or Right(sValue, 1) <> "]" Then
        KpParseToml = "line " & (i + 1) & ": not a table header this reader knows"
        Exit Function
      End If
      sTable = Trim(Mid(sValue, 2, Len(sValue) - 2))
      If Not KpIsBareKey(sTable) Then
        KpParseToml = "line " & (i + 1) & ": not a table name this reader knows"
        Exit Function
      End If
    Else
      lEq = InStr(sLine, "=")
      If lEq = 0 Then
        KpParseToml = "line " & (i + 1) & ": expected key = value"
        Exit Function
      End If
      sKey = Trim(Left(sLine, lEq - 1))
      sValue = KpStripComment(Trim(Mid(sLine, lEq + 1)))
      If Not KpIsBareKey(sKey) Then
        KpParseToml = "line " & (i + 1) & ": not a key this reader knows"
        Exit Function
      End If
      sName = sKey
      If Len(sTable) > 0 Then sName = sTable & "." & sKey
      If oValues.Exists(sName) Then
        KpParseToml = "line " & (i + 1) & ": " & sName & " is given twice"
        Exit Function
      End If
      sProblem = KpTomlValue(sValue, vValue)
      If Len(sProblem) > 0 Then
        KpParseToml = "line " & (i + 1) & ": " & sName & " " & sProblem
        Exit Function
      End If
      oValues.Add sName, vValue
    End If
  Next
End Function

Function KpIsBareKey(sKey)
  Dim i, ch
  KpIsBareKey = Len(sKey) > 0
  For i = 1 To Len(sKey)
    ch = Mid(sKey, i, 1)
    If InStr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-", ch) = 0 Then
      KpIsBareKey = False
      Exit Function
    End If
  Next
End Function

' The value without a trailing comment; a "#" inside a string stays.
Function KpStripComment(sValue)
  Dim lEnd, lHash
  If Left(sValue, 1) = Chr(34) Or Left(sValue, 1) = "'" Then
    lEnd = InStr(2, sValue, Left(sValue, 1))
    If lEnd = 0 Then
      KpStripComment = sValue
      Exit Function
    End If
    lHash = InStr(lEnd + 1, sValue, "#")
  Else
    lHash = InStr(sValue, "#")
  End If
  If lHash > 0 Then sValue = Left(sValue, lHash - 1)
  KpStripComment = Trim(sValue)
End Function

' A value: a one-line string (its text), an integer (a Long), or Null for a value
' of another kind (a date, a float, ...), which only a reader that needs it checks.
' Answers a problem or "".
Function KpTomlValue(sValue, vValue)
  Dim sQuote, i, ch, sDigits, lBase, lDigit, dValue, bNegative, bDigitBefore
  KpTomlValue = ""
  sQuote = Left(sValue, 1)
  If sQuote = Chr(34) Or sQuote = "'" Then
    If Len(sValue) < 2 Or Right(sValue, 1) <> sQuote Or InStr(2, sValue, sQuote) <> Len(sValue) _
        Or InStr(sValue, "\") > 0 Then
      KpTomlValue = "is not a plain one-line string"
      Exit Function
    End If
    vValue = Mid(sValue, 2, Len(sValue) - 2)
    Exit Function
  End If
  bNegative = False
  lBase = 10
  sDigits = sValue
  If Left(sDigits, 1) = "+" Or Left(sDigits, 1) = "-" Then
    bNegative = Left(sDigits, 1) = "-"
    sDigits = Mid(sDigits, 2)
  ElseIf Left(sDigits, 2) = "0x" Then
    lBase = 16
  ElseIf Left(sDigits, 2) = "0o" Then
    lBase = 8
  ElseIf Left(sDigits, 2) = "0b" Then
    lBase = 2
  End If
  If lBase <> 10 Then sDigits = Mid(sDigits, 3)
  If Len(sDigits) = 0 Or (lBase = 10 And Len(sDigits) > 1 And Left(sDigits, 1) = "0") Then
    vValue = Null
    Exit Function
  End If
  dValue = 0
  bDigitBefore = False
  For i = 1 To Len(sDigits)
    ch = Mid(sDigits, i, 1)
    If ch = "_" Then
      If Not bDigitBefore Or i = Len(sDigits) Then
        vValue = Null
        Exit Function
      End If
      bDigitBefore = False
    Else
      lDigit = InStr("0123456789abcdef", LCase(ch)) - 1
      If lDigit < 0 Or lDigit >= lBase Then
        vValue = Null
        Exit Function
      End If
      dValue = dValue * lBase + lDigit
      If dValue > 2147483647 Then
        vValue = Null
        Exit Function
      End If
      bDigitBefore = True
    End If
  Next
  If bNegative Then dValue = -dValue
  vValue = CLng(dValue)
End Function

' Takes an integer value within lMin..lMax into lValue; answers a problem or "".
Function KpNeedInteger(oValues, sName, lMin, lMax, lValue)
  KpNeedInteger = ""
  If Not oValues.Exists(sName) Then
    KpNeedInteger = sName & " is missing"
  ElseIf VarType(oValues(sName)) <> vbLong Then
    KpNeedInteger = sName & " must be an integer"
  ElseIf oValues(sName) < lMin Or oValues(sName) > lMax Then
    KpNeedInteger = sName & " must lie within " & lMin & ".." & lMax
  Else
    lValue = oValues(sName)
  End If
End Function

' Takes a hex string of lBytes bytes into aBytes (codes, from index 0); answers a
' problem or "". The message names the field, never its content.
Function KpNeedHex(oValues, sName, lBytes, aBytes)
  Dim sHex, i, lHigh, lLow
  KpNeedHex = ""
  If Not oValues.Exists(sName) Then
    KpNeedHex = sName & " is missing"
    Exit Function
  End If
  If VarType(oValues(sName)) <> vbString Then
    KpNeedHex = sName & " must be a hex string"
    Exit Function
  End If
  sHex = LCase(oValues(sName))
  If Len(sHex) <> 2 * lBytes Then
    KpNeedHex = sName & " must hold " & lBytes & " bytes as hex"
    Exit Function
  End If
  ReDim aBytes(lBytes - 1)
  For i = 0 To lBytes - 1
    lHigh = InStr("0123456789abcdef", Mid(sHex, 2 * i + 1, 1)) - 1
    lLow = InStr("0123456789abcdef", Mid(sHex, 2 * i + 2, 1)) - 1
    If lHigh < 0 Or lLow < 0 Then
      KpNeedHex = sName & " must hold only hex digits"
      Exit Function
    End If
    aBytes(i) = lHigh * 16 + lLow
  Next
End Function

' The VBScript client's suite, run by run-suite.sh after kpclient.vbs and
' suite_lib.vbs (joined to them, since Wine 8's VBScript has no ExecuteGlobal).
' Argument: the work folder that kp_vbs_peer filled. A script error ends cscript
' without a word, so the runner wants the last line "suite complete".

Dim g_oFso, g_sDir, g_sSettings, g_sSettingsText
Set g_oFso = CreateObject("Scripting.FileSystemObject")
g_sDir = WScript.Arguments(0)
g_sSettings = g_oFso.BuildPath(g_sDir, "kpsecurity.toml")

Function HexOf(sText)
  Dim i, s
  s = ""
  For i = 1 To Len(sText)
    s = s & Right("0" & LCase(Hex(Asc(Mid(sText, i, 1)))), 2)
  Next
  HexOf = s
End Function

Function TextOf(sHex)
  Dim i, s
  s = ""
  For i = 1 To Len(sHex) Step 2
    s = s & Chr(CLng("&H" & Mid(sHex, i, 2)))
  Next
  TextOf = s
End Function

Function ReadLines(sName)
  Dim oStream, sAll
  Set oStream = g_oFso.OpenTextFile(g_oFso.BuildPath(g_sDir, sName), 1)
  sAll = ""
  If Not oStream.AtEndOfStream Then sAll = oStream.ReadAll()
  oStream.Close
  If Right(sAll, 2) = vbCrLf Then sAll = Left(sAll, Len(sAll) - 2)
  ReadLines = Split(sAll, vbCrLf)
End Function

Sub WriteText(sName, sText)
  Dim oStream
  Set oStream = g_oFso.CreateTextFile(g_oFso.BuildPath(g_sDir, sName), True)
  oStream.Write sText
  oStream.Close
End Sub

Function IsDigits(sText)
  Dim i
  IsDigits = Len(sText) > 0
  For i = 1 To Len(sText)
    If InStr("0123456789", Mid(sText, i, 1)) = 0 Then IsDigits = False
  Next
End Function

' The settings text with one [text_cipher] line replaced (or, for "", appended).
Function SettingsWith(sKey, sLine)
  Dim aLines, i, sTable, sOut
  aLines = Split(Replace(g_sSettingsText, vbCr, ""), vbLf)
  sTable = ""
  sOut = ""
  For i = 0 To UBound(aLines)
    If Left(aLines(i), 1) = "[" Then sTable = aLines(i)
    If sTable = "[text_cipher]" And Left(aLines(i), Len(sKey) + 2) = sKey & " =" And Len(sKey) > 0 Then
      sOut = sOut & sLine & vbLf
    Else
      sOut = sOut & aLines(i) & vbLf
    End If
  Next
  If Len(sKey) = 0 Then sOut = sOut & sLine & vbLf
  SettingsWith = sOut
End Function

' The value of a [text_cipher] line of the settings, as written.
Function SettingOf(sKey)
  Dim oValues
  Set oValues = CreateObject("Scripting.Dictionary")
  Call KpParseToml(g_sSettingsText, oValues)
  SettingOf = oValues("text_cipher." & sKey)
End Function

Dim oCipher, aLines, aParts, i, sLine, sCipher, sPlain, lErr, sErrDesc, vReply, lRange, sKeyHex
g_sSettingsText = g_oFso.OpenTextFile(g_sSettings, 1).ReadAll()
lRange = SettingOf("code_high") - SettingOf("code_low") + 1
sKeyHex = SettingOf("key_first")

' --- Settings: found by path and by KP_SECURITY_SETTINGS; bad files refused clearly.
Set oCipher = New KpTextCipher
oCipher.Load g_sSettings
Check oCipher.IsLoaded, "the settings load from an explicit path"
Dim oByEnv
Set oByEnv = New KpTextCipher
oByEnv.Load ""
Check oByEnv.IsLoaded, "the settings load from KP_SECURITY_SETTINGS"

Dim aBad, lIdx
aBad = Array( _
  "key_first", "key_first = ""00""", "text_cipher.key_first must hold 45 bytes", _
  "key_control", "key_control = ""41""", "key_control must be a control code", _
  "semicolon_escape", "semicolon_escape = 200", "must differ", _
  "bar_escape", "bar_escape = 100", "outside code_low..code_high+1", _
  "code_low", "code_low = 032", "code_low must be an integer", _
  "code_high", "code_high = 100", "every character of the handshake", _
  "start_span", "start_span = 110", "start_span must leave two key characters", _
  "code_high", "code_high = 124" & vbLf & "code_high = 124", "is given twice", _
  "min_cipher_length", "# min_cipher_length gone", "min_cipher_length is missing")
Dim oBad
For lIdx = 0 To UBound(aBad) Step 3
  WriteText "bad.toml", SettingsWith(aBad(lIdx), aBad(lIdx + 1))
  Set oBad = New KpTextCipher
  On Error Resume Next
  oBad.Load g_oFso.BuildPath(g_sDir, "bad.toml")
  lErr = Err.Number
  sErrDesc = Err.Description
  On Error GoTo 0
  Check lErr = KP_SETTINGS_ERROR And InStr(sErrDesc, aBad(lIdx + 2)) > 0 And Not oBad.IsLoaded _
    And InStr(LCase(sErrDesc), Left(sKeyHex, 8)) = 0, _
    "a settings file with " & aBad(lIdx + 1) & " is refused saying " & aBad(lIdx + 2) & _
    " (got " & Hex(lErr) & ": " & sErrDesc & ")"
Next
Set oBad = New KpTextCipher
On Error Resume Next
oBad.Load g_oFso.BuildPath(g_sDir, "no-such.toml")
lErr = Err.Number
sErrDesc = Err.Description
On Error GoTo 0
Check lErr = KP_SETTINGS_ERROR And InStr(sErrDesc, "does not exist") > 0, "a missing settings file is refused"

' --- Cipher texts of the component decrypt here.
aLines = ReadLines("from_cpp.txt")
For i = 0 To UBound(aLines)
  aParts = Split(aLines(i), " ")
  sPlain = ""
  On Error Resume Next
  sPlain = oCipher.Decrypt(TextOf(aParts(1)))
  lErr = Err.Number
  On Error GoTo 0
  Check lErr = 0 And sPlain = TextOf(aParts(0)), "the component's cipher text " & aParts(1) & " decrypts to " & aParts(0)
Next
Check UBound(aLines) = 17, "the component made 18 cipher texts"

' --- This side's cipher texts: decrypt here, hold no bar or semicolon; the
' component decrypts them too (kp_vbs_peer check).
aLines = ReadLines("to_encrypt.txt")
sLine = ""
For i = 0 To UBound(aLines)
  sPlain = TextOf(aLines(i))
  sCipher = oCipher.Encrypt(sPlain)
  Check oCipher.Decrypt(sCipher) = sPlain And InStr(sCipher, "|") = 0 And InStr(sCipher, ";") = 0 _
    And Len(sCipher) >= 40, "the cipher text of " & aLines(i) & " decrypts here and has no bar or semicolon"
  sLine = sLine & HexOf(sCipher) & vbCrLf
Next
WriteText "vbs_encrypted.txt", sLine

' --- Edges of the cipher.
Check oCipher.Decrypt("") = "", "the empty cipher text decrypts to the empty text"
Dim aDecryptFails
sCipher = oCipher.Encrypt(String(lRange - 1, "7"))
aDecryptFails = Array("x", Left(sCipher, Len(sCipher) - 1))
For Each sLine In aDecryptFails
  On Error Resume Next
  sPlain = oCipher.Decrypt(sLine)
  lErr = Err.Number
  sErrDesc = Err.Description
  On Error GoTo 0
  Check lErr = KP_DECRYPT_ERROR And sErrDesc = KP_DECRYPT_FAILED, "a cipher text of " & Len(sLine) & " characters cut in its body fails to decrypt"
Next
Check oCipher.Decrypt(sCipher) = String(lRange - 1, "7"), "a text of code-range - 1 characters survives"
sCipher = oCipher.Encrypt("0")
Check oCipher.Decrypt(Left(sCipher, Len(sCipher) - 1)) = "0", "a cipher text cut in its trailing noise still decrypts"
Check oCipher.Decrypt(oCipher.Encrypt(String(lRange, "7"))) = "", "a text of code-range characters comes back empty"
Check oCipher.Decrypt(oCipher.Encrypt(String(lRange + 3, "7"))) = "777", "a longer text comes back cut to its length modulo the range"

Dim aIllegal, r1, r2
aIllegal = Array("abc~", Chr(10), "}" & "0", "12" & Chr(200) & "3")
For Each sLine In aIllegal
  Rnd -1
  Randomize 5
  r1 = Rnd
  Rnd -1
  Randomize 5
  On Error Resume Next
  sCipher = oCipher.Encrypt(sLine)
  lErr = Err.Number
  sErrDesc = Err.Description
  On Error GoTo 0
  r2 = Rnd
  Check lErr = KP_ENCRYPT_ERROR And sErrDesc = KpIllegalCharacterMessage() And r1 = r2, _
    "an illegal character in " & HexOf(sLine) & " fails before the generator is touched"
Next
For Each lIdx In Array(32767, 40000)
  On Error Resume Next
  sCipher = oCipher.Encrypt(String(lIdx, "5"))
  lErr = Err.Number
  sErrDesc = Err.Description
  On Error GoTo 0
  Check lErr = KP_ENCRYPT_ERROR And sErrDesc = KP_ENCRYPT_FAILED, "a text of " & lIdx & " characters fails: its positions leave 16 bits"
Next
Check Len(oCipher.Decrypt(oCipher.Encrypt(String(32766, "5")))) = 32766 Mod lRange, _
  "a text of 32766 characters still encrypts"

' --- BindReply against the challenges the component's server side built.
Dim oClient, sCounter, sReplyPlain
Set oClient = New KpClient
Check IsEmpty(oClient.BindReply("x")), "a client without settings answers Empty"
oClient.Configure g_sSettings
On Error Resume Next
oClient.Configure g_sSettings
lErr = Err.Number
On Error GoTo 0
Check lErr = KP_SETTINGS_ERROR, "a configured client refuses to be configured again"

aLines = ReadLines("challenges.txt")
sLine = ""
For i = 0 To UBound(aLines)
  aParts = Split(aLines(i), " ")
  sCounter = aParts(0)
  vReply = oClient.BindReply(TextOf(aParts(1)))
  sReplyPlain = ""
  If VarType(vReply) = vbString Then sReplyPlain = oCipher.Decrypt(vReply)
  Check Left(sReplyPlain, Len(sCounter)) = sCounter And Len(sReplyPlain) >= Len(sCounter) + 5 _
    And Len(sReplyPlain) <= Len(sCounter) + 9 And IsDigits(Mid(sReplyPlain, Len(sCounter) + 1)), _
    "the reply to the challenge at counter " & sCounter & " is the counter and a filler"
  If VarType(vReply) = vbString Then sLine = sLine & HexOf(vReply)
  sLine = sLine & vbCrLf
Next
Check UBound(aLines) = 4, "the component sent 5 challenges"
WriteText "vbs_replies.txt", sLine

' The counter's place: stamp length + 1 and counter length, halves to even.
Dim aPlaces
aPlaces = Array( _
  "AAAAAAAAAAAA7654321[|[12.5:|:6^.^1234567", "654321", _
  "AAAAAAAAAAAA7654321[|[12:|:2.5^.^1234567", "76", _
  "AAAAAAAAAAAA7654321[|[11.5:|:3^.^1234567", "A76", _
  "7654321[|[0:|:3^.^1", "765")
For lIdx = 0 To UBound(aPlaces) Step 2
  sReplyPlain = oCipher.Decrypt(oClient.BindReply(oCipher.Encrypt(aPlaces(lIdx))))
  sCounter = aPlaces(lIdx + 1)
  Check Left(sReplyPlain, Len(sCounter)) = sCounter And IsDigits(Mid(sReplyPlain, Len(sCounter) + 1)), _
    "the challenge " & aPlaces(lIdx) & " is answered with " & sCounter & " (got " & sReplyPlain & ")"
Next
' Texts that make no sense get the cipher text of the empty text; no text, Empty.
Dim aSenseless
aSenseless = Array("", "garbage", oCipher.Encrypt("no markers here"), _
  oCipher.Encrypt("123456789012345[|[x:|:3^.^9"), oCipher.Encrypt("1234567890123[|[12:|:^.^9"))
For Each sLine In aSenseless
  vReply = oClient.BindReply(sLine)
  Check VarType(vReply) = vbString, "the senseless challenge " & HexOf(sLine) & " gets a text"
  If VarType(vReply) = vbString Then Check oCipher.Decrypt(vReply) = "", "and that text decrypts to the empty text"
Next
Check IsEmpty(oClient.BindReply(Null)), "Null gets Empty"
Check IsEmpty(oClient.BindReply(oCipher)), "an object without a text value gets Empty"

Finish

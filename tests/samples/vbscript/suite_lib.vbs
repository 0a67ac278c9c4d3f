' Shared by the suites of this folder, joined after kpclient.vbs and before the
' suite by run-suite.sh: the errors the pool raises, counting checks, reading the
' error a call raised, and bound pools. A script error ends cscript without a
' word, so every call that may raise runs under On Error Resume Next and Caught.

Const KP_LOCKED_NUMBER = &H80042CED          ' vbObjectError + 11501
Const KP_LOCKED_SOURCE = "KpPoolManager.ComponentSecurity.Security-Check"
Const KP_LOCKED_DESCRIPTION = "Secured component is locked."
Const KP_STARTUP_NUMBER = &H80040494         ' vbObjectError + eMsg_ComponentFailedToStart
Const KP_STARTUP_SOURCE = "KpPoolManager dll: StartService "
Const KP_STARTUP_DESCRIPTION = "A component failed to start. Please locate and register KpDataServices.dll"
Const KP_FAILED_TO_START = 1172
Const KP_PLATFORM_SOURCE = "KpPoolManager"
' The script engine's own source: a call that does not fit the member (no such
' member, a wrong argument count, an argument of the wrong type) is refused with
' the dispatch code for it, which the engine raises under the same number.
Const KP_ENGINE_SOURCE = "Microsoft VBScript runtime error"
Const KP_NOT_FOUND = 5
Const KP_NOT_FOUND_DESCRIPTION = "Invalid procedure call or argument"
Const KP_DUPLICATE_KEY = 457
Const KP_DUPLICATE_KEY_DESCRIPTION = "This key is already associated with an element of this collection"
Const KP_WRONG_ARGUMENT_COUNT = 450
Const KP_WRONG_ARGUMENT_COUNT_DESCRIPTION = "Wrong number of arguments or invalid property assignment"
Const KP_MEMBER_NOT_FOUND = 438
Const KP_MEMBER_NOT_FOUND_DESCRIPTION = "Object doesn't support this property or method"
Const KP_TYPE_MISMATCH = 13
Const KP_OVERFLOW = 6
' What the test peer's CallLog holds once the pool has bound it.
Const KP_PEER_BOUND = "IsSecure,BindInit,IsBound"

Dim g_lPassed, g_lFailed, g_lErr, g_sErrSource, g_sErrDescription
g_lPassed = 0
g_lFailed = 0

Sub Check(bOk, sWhat)
  If bOk Then
    g_lPassed = g_lPassed + 1
  Else
    g_lFailed = g_lFailed + 1
    WScript.Echo "FAILED: " & sWhat
  End If
End Sub

' Keeps the error of the call just made (under On Error Resume Next), and clears it.
Sub Caught()
  g_lErr = Err.Number
  g_sErrSource = Err.Source
  g_sErrDescription = Err.Description
  Err.Clear
End Sub

Function CaughtText()
  CaughtText = g_lErr & " / " & g_sErrSource & " / " & g_sErrDescription
End Function

' The error kept by Caught is exactly this one.
Sub CheckRaised(lNumber, sSource, sDescription, sWhat)
  Check g_lErr = lNumber And g_sErrSource = sSource And g_sErrDescription = sDescription, _
    sWhat & " raises " & lNumber & " / " & sSource & " / " & sDescription & " (got " & CaughtText() & ")"
End Sub

Sub CheckNoError(sWhat)
  Check g_lErr = 0, sWhat & " raises nothing (got " & CaughtText() & ")"
End Sub

Function NewClient()
  Dim oClient
  Set oClient = New KpClient
  oClient.Configure ""
  Set NewClient = oClient
End Function

Function BoundPool(oClient)
  Dim oPool
  Set oPool = CreateObject("KpPoolManager.Pool")
  oPool.BindInit oClient
  Set BoundPool = oPool
End Function

Sub Finish()
  WScript.Echo g_lPassed & " passed, " & g_lFailed & " failed"
  WScript.Echo "suite complete"
End Sub

' Creates the file-system scripting object and writes a file with it; says what happened.
On Error Resume Next
Set fso = CreateObject("Scripting.FileSystemObject")
If Err.Number <> 0 Then
    WScript.Echo "demo script: creating Scripting.FileSystemObject was refused (error " & Hex(Err.Number) & ")"
    WScript.Quit 3
End If
On Error GoTo 0
Set f = fso.CreateTextFile(WScript.Arguments(0), True)
f.WriteLine "written under TamoWatch"
f.Close
WScript.Echo "demo script: allowed, wrote " & WScript.Arguments(0)
WScript.Quit 0

; The Windows installer: for the current user only, without elevation.
;
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder with the files to install> \
;            -DASSETS=<folder with quorvex.ico and panel.bmp> -DOUTFILE=<setup.exe> \
;            [-DUNINSTALLER_COPY=<file>] [-DUNINSTALLER_KIB=<size>] quorvex.nsi
;
; STAGE holds Quorvex.exe, Quorvex.html (the page), README.txt, LICENSE.txt,
; THIRD-PARTY-NOTICES.txt and Quorvex.ico; ASSETS the installer's own icon
; and side panel (scripts/render-icon). UNINSTALLER_COPY receives the uninstaller as it is
; made, so that a second run can count it in "Space required"
; (UNINSTALLER_KIB). It installs into %LOCALAPPDATA%\Programs\Quorvex,
; adds "Extract lightmaps" to the Explorer menu of *.Map.Gbx files, a Start
; menu entry that opens the page (PAGE_SHORTCUT) and an entry to Apps &
; features, all the user's own, and notes under
; HKCU\Software\Quorvex which parent keys and folder it created. The
; uninstaller takes away exactly that: the files, the folder, the Start menu
; entry, the keys, and
; those parent folders and keys that the first install created, once they
; are empty. /S runs either silently.
;
; An installed Quorvex (its Apps & features entry) is repaired in place when
; it is this version in this folder; another version, or the same in another
; folder, is uninstalled first by its own uninstaller; a newer one is left
; alone. The entry and the menu verb are written last, once every file is in
; place: a run that stops before leaves no entry, no verb and no file of its
; own. Exit codes, of the installer and the uninstaller alike:
;   0  done
;   1  cancelled
;   2  failed: the folder cannot be written or is no folder, a file could not
;      be written, or the installed version could not be uninstalled
;   3  Quorvex is running (nothing was changed)
;   4  a newer Quorvex is installed (installer only; nothing was changed)
;   5  another Quorvex setup (installer or uninstaller) is running (nothing
;      was changed)
; Each of 2 to 5 also adds one line to %TEMP%\Quorvex-setup.log (SETUP_LOG):
; the time, the program, the exit code and the reason, so that a silent run
; that was refused says why.
;
; /D= is taken as people write it: one pair of double quotes around the
; folder is taken off, and / stands for \. What cannot be a folder (no full
; path, a character no name can hold, nothing at all) is refused with 2.
;
; The folder is proved before the installed copy is touched: made if need
; be, and a file written and deleted there. A move to another folder
; installs the new copy completely before the old one is uninstalled.

!ifndef VERSION | STAGE | ASSETS | OUTFILE
  !error "define VERSION, STAGE, ASSETS and OUTFILE"
!endif
!searchparse /noerrors "${VERSION}" "" VERSION_MAJOR "." VERSION_MINOR "."
!ifndef VERSION_MAJOR | VERSION_MINOR
  !error "VERSION must be MAJOR.MINOR.PATCH, not ${VERSION}"
!endif

Target amd64-unicode
RequestExecutionLevel user
ManifestSupportedOS all
; Sharp on every monitor at its own scale (per-monitor, version 2), and at
; the system's scale where Windows knows no more than that.
ManifestDPIAware true
ManifestDPIAwareness "PerMonitorV2,System"
SetCompressor /SOLID lzma
SetDateSave on  ; installed files carry the release's time, set on the staged files
CRCCheck on
; A file that cannot be written stops the install (Retry or Cancel; Cancel
; when silent) rather than being skipped.
AllowSkipFiles off
!ifdef UNINSTALLER_COPY
  !uninstfinalize 'cp "%1" "${UNINSTALLER_COPY}"'
!endif

!include "LogicLib.nsh"
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"

!define PRODUCT "Quorvex"
!define PUBLISHER "The Quorvex developers"
!define UNINSTALL_PARENT "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define UNINSTALL_KEY "${UNINSTALL_PARENT}\Quorvex"
; What the install found and created, for the uninstaller alone.
!define NOTES_KEY "Software\Quorvex"
!define CLASSES_KEY "Software\Classes"
!define FILE_TYPE_KEY "${CLASSES_KEY}\SystemFileAssociations"
!define GBX_KEY "${FILE_TYPE_KEY}\.Gbx"
!define SHELL_KEY "${GBX_KEY}\shell"
!define VERB_KEY "${SHELL_KEY}\Quorvex.ExtractLightmaps"
; The Start menu entry that opens the page, the tool for many maps at once:
; it names each map and says what each gave. (Its name is the shortcut's
; file name, which can hold no colon.)
!define PAGE_ENTRY "Quorvex page - many maps at once"
!define PAGE_SHORTCUT "$SMPROGRAMS\${PAGE_ENTRY}.lnk"

!define EXIT_FAILED 2
!define EXIT_RUNNING 3
!define EXIT_NEWER_INSTALLED 4
!define EXIT_OTHER_SETUP 5
; One setup at a time, of the user's session: installers and uninstallers
; all take this mutex. An installer sets SETUP_CHILD for the uninstaller it
; runs, which then goes on under its parent's mutex.
!define SETUP_MUTEX "Local\Quorvex.Setup"
!define SETUP_CHILD "QUORVEX_SETUP_CHILD"
; The value under RunOnce that removes an uninstaller's copy of itself at
; the next start of Windows.
!define RUN_ONCE_KEY "Software\Microsoft\Windows\CurrentVersion\RunOnce"
!define RUN_ONCE_VALUE "Quorvex uninstaller copy"
; Where a refusal is noted, in the user's own temporary folder.
!define SETUP_LOG "$TEMP\Quorvex-setup.log"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quorvex"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 The Quorvex developers"

; The installed Quorvex, from its Apps & features entry: its version and its
; folder (empty when none is installed).
Var InstalledVersion
Var InstalledFolder
; 1 when this run installs over this version in this folder.
Var Repair
; 1 when this run made the parent folder of $INSTDIR.
Var MadeParentFolder
; 1 when this run made $INSTDIR itself.
Var MadeFolder
; 1 when the installed copy is in another folder: it goes once this one is
; complete.
Var Move
; 1 once this run has begun to write files of its own into $INSTDIR.
Var WroteFiles
; 1 once the installed copy has been uninstalled by this run.
Var RemovedOld
; What the progress page says when the install was not completed.
Var AbortText
; The progress page's title once it is done: the section's end makes it
; "Installation Complete".
Var DoneTitle
; 1 once this run's failure is in the log.
Var Logged

; The pages. Each names itself in the window's title: "Quorvex 1.0.0
; Setup: License Agreement" and so on.
!define MUI_ICON "${ASSETS}/quorvex.ico"
!define MUI_UNICON "${ASSETS}/quorvex.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${ASSETS}/panel.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${ASSETS}/panel.bmp"
!define MUI_ABORTWARNING
!define MUI_UNABORTWARNING
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_UNFINISHPAGE_NOAUTOCLOSE

!define MUI_PAGE_CUSTOMFUNCTION_SHOW TitleWelcome
!define MUI_WELCOMEPAGE_TEXT "Setup will install Quorvex ${VERSION} for your user account only; it needs no administrator rights. If Quorvex is already installed, Setup replaces it.$\r$\n$\r$\nQuorvex saves the lightmap images stored in a map file (.Map.Gbx) as image files beside the map. Setup adds $\"Extract lightmaps$\" to the right-click menu of map files in Explorer, and $\"${PAGE_ENTRY}$\" to the Start menu.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
; The GPL asks for no acceptance: the license is shown, and Next goes on.
; The page speaks of a license, not of an agreement, and asks nothing.
!define MUI_PAGE_CUSTOMFUNCTION_SHOW TitleLicense
!define MUI_PAGE_HEADER_TEXT "License"
!define MUI_PAGE_HEADER_SUBTEXT "Quorvex is free software under the GNU General Public License."
!define MUI_LICENSEPAGE_TEXT_TOP "The license in full. Scroll, or press Page Down, to read on."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "The license sets the terms for copying, changing and passing on Quorvex, not for using it: nothing here needs your consent. Click Next to continue."
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW TitleNotices
!define MUI_PAGE_HEADER_TEXT "Third-Party Notices"
!define MUI_PAGE_HEADER_SUBTEXT "Quorvex.exe, this setup program and the uninstaller contain software by others."
; The file's name on a line of its own: the text would break it at a hyphen.
!define MUI_LICENSEPAGE_TEXT_TOP "Each part is under its own license. Setup installs these notices as$\r$\nTHIRD-PARTY-NOTICES.txt."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM " "
!insertmacro MUI_PAGE_LICENSE "${STAGE}/THIRD-PARTY-NOTICES.txt"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW TitleFolder
!define FOLDER_TEXT "Setup will install Quorvex in the following folder. To install in a different folder, click Browse and select another folder. Click Install to start the installation."
!define MUI_DIRECTORYPAGE_TEXT_TOP "${FOLDER_TEXT}"
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_CUSTOMFUNCTION_SHOW TitleInstalling
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Installation Not Completed"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "$AbortText"
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW TitleFinish
!define MUI_FINISHPAGE_TEXT_LARGE  ; room for the three paragraphs above the check box
!define MUI_FINISHPAGE_TEXT "Quorvex has been installed.$\r$\n$\r$\nRight-click maps in Explorer and choose $\"Extract lightmaps$\" (on Windows 11, under $\"Show more options$\").$\r$\n$\r$\nFor many maps at once: $\"${PAGE_ENTRY}$\" in the Start menu."
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show README (what Quorvex's messages mean)"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.TitleConfirm
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.TitleUninstalling
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.TitleFinish
!define MUI_FINISHPAGE_TITLE "Quorvex has been uninstalled"
!define MUI_FINISHPAGE_TEXT "Quorvex, its menu entry, its Start menu entry and its folder have been removed. The images it extracted stay beside their maps.$\r$\n$\r$\nClick Finish to close the uninstaller."
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"
; The progress pages once they are done (the Modern UI leaves them blank);
; the installer's says whether the install was completed ($DoneTitle).
SubCaption 4 ": $DoneTitle"
UninstallSubCaption 2 ": Uninstallation Complete"

!macro Title FUNCTION TEXT
  Function ${FUNCTION}
    SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^Name) Setup: ${TEXT}"
  FunctionEnd
!macroend
!insertmacro Title TitleWelcome "Welcome"
!insertmacro Title TitleLicense "License"
!insertmacro Title TitleNotices "Third-Party Notices"
!insertmacro Title TitleFolderPage "Installation Folder"
Function TitleFolder
  Call TitleFolderPage
  Push $R0
  Call ShowFolderReason
  Pop $R0
FunctionEnd
!insertmacro Title TitleInstalling "Installing"
!insertmacro Title TitleFinish "Completed"
!macro UnTitle FUNCTION TEXT
  Function ${FUNCTION}
    SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^Name) Uninstall: ${TEXT}"
  FunctionEnd
!macroend
!insertmacro UnTitle un.TitleConfirm "Confirmation"
!insertmacro UnTitle un.TitleUninstalling "Uninstalling"
!insertmacro UnTitle un.TitleFinish "Completed"

; One short line on the progress page. Setup's own lines name whole paths,
; which the page cuts off at their end (the file's name with them), and
; "Remove folder" of a parent names it with "..": so the sections keep them
; off (SetDetailsPrint none) and say what they do by short names instead.
!macro Say TEXT
  SetDetailsPrint both
  DetailPrint "${TEXT}"
  SetDetailsPrint none
!macroend
; Removes the folder FOLDER if it is empty, and says so by its own name.
!macro RemoveFolder FOLDER
  StrCpy $9 "${FOLDER}"
  RMDir "$9"
  ${IfNot} ${FileExists} "$9\*.*"
    ${GetFileName} "$9" $9
    !insertmacro Say "Remove folder: $9"
  ${EndIf}
!macroend

; Every file the install puts in $INSTDIR but the uninstaller, for one
; macro at a time: installing, sizing, removing.
!macro ForEachFile MACRO
  !insertmacro ${MACRO} "Quorvex.exe"
  !insertmacro ${MACRO} "Quorvex.html"
  !insertmacro ${MACRO} "Quorvex.ico"
  !insertmacro ${MACRO} "README.txt"
  !insertmacro ${MACRO} "LICENSE.txt"
  !insertmacro ${MACRO} "THIRD-PARTY-NOTICES.txt"
!macroend
!macro InstallFile NAME
  SetDetailsPrint both  ; "Extract: NAME", the file's own name
  File "${STAGE}/${NAME}"
  SetDetailsPrint none
!macroend
!macro RemoveFile NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    !insertmacro Say "Delete file: ${NAME}"
  ${EndIf}
  Delete "$INSTDIR\${NAME}"
!macroend
; Adds the size in bytes of $INSTDIR\NAME to $4.
!macro AddFileSize NAME
  ClearErrors
  FileOpen $5 "$INSTDIR\${NAME}" r
  ${IfNot} ${Errors}
    FileSeek $5 0 END $6
    FileClose $5
    IntOp $4 $4 + $6
  ${EndIf}
!macroend

; Sets $0 to 1 if the HKCU key exists, to 0 if not.
!macro KeyExists KEY
  ClearErrors
  EnumRegKey $1 HKCU "${KEY}" 0
  ${If} ${Errors}
    StrCpy $0 0
  ${Else}
    StrCpy $0 1
  ${EndIf}
!macroend

; Notes that the install is about to create KEY, so that the uninstaller
; removes it, once empty, and no key that was there before.
!macro NoteIfAbsent KEY VALUE
  !insertmacro KeyExists "${KEY}"
  ${If} $0 == 0
    WriteRegDWORD HKCU "${NOTES_KEY}" "${VALUE}" 1
  ${EndIf}
!macroend

!macro RemoveIfNoted VALUE KEY
  ReadRegDWORD $0 HKCU "${NOTES_KEY}" "${VALUE}"
  ${If} $0 == 1
    DeleteRegKey /ifempty HKCU "${KEY}"
  ${EndIf}
!macroend

; Moves a note that an earlier installer kept in the entry to the notes key.
!macro MoveNote VALUE
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "${VALUE}"
  ${If} $0 == 1
    WriteRegDWORD HKCU "${NOTES_KEY}" "${VALUE}" 1
  ${EndIf}
  DeleteRegValue HKCU "${UNINSTALL_KEY}" "${VALUE}"
!macroend

; Adds the line on the stack to SETUP_LOG (UTF-16, for Notepad), after the
; local time and the program's name: "2026-05-01 09:30:00 Quorvex 1.0.0
; Setup: exit 2: ...". Nothing else depends on it: a log that cannot be
; written is left.
!macro LogFunction PREFIX PROGRAM
  Function ${PREFIX}Log
    Exch $0
    Push $1
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    Push $7
    Push $8
    ${GetTime} "" "L" $1 $2 $3 $4 $5 $6 $7
    StrCpy $0 "$3-$2-$1 $5:$6:$7 $(^Name) ${PROGRAM}: $0$\r$\n"
    ClearErrors
    FileOpen $8 "${SETUP_LOG}" a
    ${IfNot} ${Errors}
      FileSeek $8 0 END $4
      ${If} $4 == 0
        FileWriteUTF16LE /BOM $8 $0
      ${Else}
        FileWriteUTF16LE $8 $0
      ${EndIf}
      FileClose $8
    ${EndIf}
    Pop $8
    Pop $7
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd
!macroend
!insertmacro LogFunction "" "Setup"
!insertmacro LogFunction "un." "Uninstall"

; Waits until FOLDER\Quorvex.exe, if there is one, can be written: a running
; Quorvex (a message box of it open) holds it. Cancel, or a silent run,
; ends the program with EXIT_RUNNING before anything is changed.
!macro WaitForQuorvexFunction PREFIX
  Function ${PREFIX}WaitForQuorvex
    Exch $R0
    Push $R1
    retry:
    ${If} ${FileExists} "$R0\Quorvex.exe"
      ClearErrors
      FileOpen $R1 "$R0\Quorvex.exe" a
      ${If} ${Errors}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Quorvex is running. Close its message boxes, then click Retry." /SD IDCANCEL IDRETRY retry
        Push "exit ${EXIT_RUNNING}: Quorvex is running from $R0 (a message box of it is open). Nothing was changed: close its boxes, then run this again."
        Call ${PREFIX}Log
        SetErrorLevel ${EXIT_RUNNING}
        Quit
      ${EndIf}
      FileClose $R1
    ${EndIf}
    Pop $R1
    Pop $R0
  FunctionEnd
!macroend
!insertmacro WaitForQuorvexFunction ""
!insertmacro WaitForQuorvexFunction "un."

; The folder as Windows spells it in full, without a trailing backslash, for
; comparing two folders.
!macro FullFolder OUT FOLDER
  StrCpy $9 "${FOLDER}"
  GetFullPathName ${OUT} "$9"
  ${If} ${OUT} == ""
    StrCpy ${OUT} "$9"
  ${EndIf}
  ${If} ${OUT} != ""
    StrCpy $9 ${OUT} 1 -1
    ${If} $9 == "\"
      StrCpy ${OUT} ${OUT} -1
    ${EndIf}
  ${EndIf}
!macroend

; The command that deployment tools run to uninstall silently
; (QuietUninstallString). The uninstaller runs in place ("_?=" keeps it from
; copying itself to %TEMP% and returning at once) and the command waits for
; it, so that when the command returns the work is done and its exit code
; tells how it went; then the uninstaller itself, which cannot delete its own
; running file, and the emptied folders are deleted. The folder after "_?="
; stands unquoted, so cmd's own ^ and & in it are escaped.
!macro QuietUninstallCommand OUT
  ${WordReplace} "$INSTDIR" "^" "^^" "+" $1
  ${WordReplace} "$1" "&" "^&" "+" $1
  StrCpy $2 ""
  ${If} $MadeParentFolder == 1
    StrCpy $2 'rmdir "$INSTDIR\.." 2>nul & '
  ${EndIf}
  StrCpy ${OUT} '"$SYSDIR\cmd.exe" /d /s /v:off /c "start "" /wait "$INSTDIR\uninstall.exe" /S _?=$1& (if errorlevel 5 exit 5) & (if errorlevel 4 exit 4) & (if errorlevel 3 exit 3) & (if errorlevel 2 exit 2) & (if errorlevel 1 exit 1) & del "$INSTDIR\uninstall.exe" & rmdir "$INSTDIR" 2>nul & $2exit 0"'
!macroend

; How many % signs FOLDER holds, in OUT. The silent uninstall command runs
; through cmd, which reads %NAME% as a variable wherever it stands, quoted or
; not, and has no escape for it on its command line: a folder with two of
; them could name another folder, and another uninstall.exe, when the
; command runs. So no such folder is installed into; one % alone is safe.
!macro PercentSigns OUT FOLDER
  ${WordReplace} "${FOLDER}" "%" "" "+" $R9
  StrLen $R8 "${FOLDER}"
  StrLen $R9 $R9
  IntOp ${OUT} $R8 - $R9
!macroend

; Why the folder in $R0 cannot be installed into, in $R0, or "" when it
; can: no folder at all, no full path (a drive's, C:\..., or a share's,
; \\server\share\...: anything else would be taken from wherever Setup
; runs), a character that no name can hold, a name with more than one %, or
; a part of the path that is a file, not a folder.
Function CheckPath
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  StrCpy $R4 $R0
  StrCpy $R0 ""
  StrCpy $R1 $R4 2 1
  StrCpy $R2 $R4 2
  ${If} $R4 == ""
    StrCpy $R0 "No folder is named."
  ${ElseIf} $R1 != ":\"
  ${AndIf} $R2 != "\\"
    StrCpy $R0 "It is not a full path, such as C:\Tools\Quorvex."
  ${Else}
    StrLen $R3 $R4
    ${For} $R1 2 $R3
      StrCpy $R2 $R4 1 $R1
      ${If} $R2 == '"'
      ${OrIf} $R2 == "<"
      ${OrIf} $R2 == ">"
      ${OrIf} $R2 == "|"
      ${OrIf} $R2 == "?"
      ${OrIf} $R2 == "*"
      ${OrIf} $R2 == ":"
        StrCpy $R0 "It holds $R2, which no folder name can hold."
        ${Break}
      ${EndIf}
    ${Next}
  ${EndIf}
  !insertmacro PercentSigns $R1 "$R4"
  ${If} $R0 == ""
  ${AndIf} $R1 > 1
    StrCpy $R0 "A folder whose name holds more than one % cannot be uninstalled cleanly."
  ${EndIf}
  StrCpy $R1 "$R4"
  ${Do}
    ${If} $R0 != ""
    ${OrIf} $R1 == ""
      ${ExitDo}
    ${EndIf}
    ${If} ${FileExists} "$R1"
    ${AndIfNot} ${FileExists} "$R1\*.*"
      StrCpy $R0 "$R1 is a file, not a folder."
    ${EndIf}
    ${GetParent} "$R1" $R2
    ${If} $R2 == $R1
      ${ExitDo}
    ${EndIf}
    StrCpy $R1 $R2
  ${Loop}
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
FunctionEnd
; The same for $INSTDIR.
Function CheckFolder
  StrCpy $R0 $INSTDIR
  Call CheckPath
FunctionEnd

; On the folder page, why the folder cannot be installed into, in place of
; the page's text; $R0 is that reason (CheckFolder), or "".
Function ShowFolderReason
  Push $R3
  Call CheckFolder
  FindWindow $R3 "#32770" "" $HWNDPARENT
  GetDlgItem $R3 $R3 1006
  ${If} $R0 == ""
    SendMessage $R3 ${WM_SETTEXT} 0 "STR:${FOLDER_TEXT}"
  ${Else}
    SendMessage $R3 ${WM_SETTEXT} 0 "STR:Setup cannot install here: $R0 Choose another folder."
  ${EndIf}
  Pop $R3
FunctionEnd

; The folder page keeps Install off, and says why, for a folder that cannot
; be installed into.
Function .onVerifyInstDir
  Push $R0
  Call ShowFolderReason
  ${If} $R0 != ""
    Pop $R0
    Abort
  ${EndIf}
  Pop $R0
FunctionEnd

; Takes the mutex that one setup at a time holds; when another setup holds
; it, says so and ends with EXIT_OTHER_SETUP, before anything is changed. An
; uninstaller run by an installer (SETUP_CHILD set) goes on under the
; installer's.
!macro OneSetupFunction PREFIX
  Function ${PREFIX}OneSetup
    System::Call 'kernel32::CreateMutexW(p 0, i 1, w "${SETUP_MUTEX}") p .r1 ?e'
    Pop $0
    ReadEnvStr $2 "${SETUP_CHILD}"
    ${If} $1 == 0
    ${OrIf} $0 == 183  ; ERROR_ALREADY_EXISTS
      ${If} $2 != 1
        MessageBox MB_OK|MB_ICONEXCLAMATION "Another Quorvex setup is running." /SD IDOK
        Push "exit ${EXIT_OTHER_SETUP}: another Quorvex setup program or uninstaller is running. Nothing was changed: let it end, then run this again."
        Call ${PREFIX}Log
        SetErrorLevel ${EXIT_OTHER_SETUP}
        Quit
      ${EndIf}
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro OneSetupFunction ""
!insertmacro OneSetupFunction "un."

; The folder that the command line names after its last " /D=", in $0,
; and in $1 whether there is one (1) or not (0). (Setup takes out that
; part before the script sees its command line, and puts its default in
; place of a folder it finds invalid, a quoted one among them: this is what
; the user asked for.) As people write it: one pair of double quotes around
; the whole is taken off, and each / becomes \.
Function FolderAsked
  System::Call 'kernel32::GetCommandLineW() t .r1'
  StrLen $2 $1
  StrCpy $0 ""
  ${Do}
    IntOp $2 $2 - 1
    ${If} $2 < 0
      ${ExitDo}
    ${EndIf}
    StrCpy $3 $1 4 $2
    ${If} $3 S== " /D="
      IntOp $2 $2 + 4
      StrCpy $0 $1 "" $2
      ${ExitDo}
    ${EndIf}
  ${Loop}
  StrCpy $1 0
  ${If} $2 >= 0
    StrCpy $1 1
  ${EndIf}
  StrLen $2 $0
  StrCpy $3 $0 1
  StrCpy $4 $0 "" -1
  ${If} $2 >= 2
  ${AndIf} $3 == '"'
  ${AndIf} $4 == '"'
    StrCpy $0 $0 -1 1
  ${EndIf}
  ${WordReplace} "$0" "/" "\" "+" $0
FunctionEnd

Function .onInit
  Call OneSetup
  ; A folder that Setup found invalid is refused, not replaced by another
  ; (an empty one too). It is checked here, as it was asked: once this
  ; function returns, Setup drops from $INSTDIR the characters that no name
  ; can hold, which would install into another folder than the one asked.
  Call FolderAsked
  ${If} $1 == 1
    Push $R0
    StrCpy $R0 $0
    Call CheckPath
    ${If} $R0 != ""
      StrCpy $0 "Setup cannot install into the folder $\"$0$\": $R0 Nothing was changed. Choose another folder."
      Push "exit ${EXIT_FAILED}: $0"
      Call Log
      MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
      SetErrorLevel ${EXIT_FAILED}
      Quit
    ${EndIf}
    Pop $R0
    StrCpy $INSTDIR $0
  ${EndIf}
  StrCpy $AbortText "Setup was not completed. Nothing was changed."
  StrCpy $DoneTitle "Installation Not Completed"
  ReadRegStr $InstalledVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ReadRegStr $InstalledFolder HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $InstalledVersion != ""
    ${VersionCompare} "$InstalledVersion" "${VERSION}" $0
    ${If} $0 == 1
      MessageBox MB_OK|MB_ICONINFORMATION "Quorvex $InstalledVersion is installed, which is newer than this Quorvex ${VERSION}. Setup leaves it as it is.$\r$\n$\r$\nTo go back to Quorvex ${VERSION}, uninstall Quorvex first (Settings > Apps), then run this Setup again." /SD IDOK
      Push "exit ${EXIT_NEWER_INSTALLED}: Quorvex $InstalledVersion is installed, which is newer. Nothing was changed."
      Call Log
      SetErrorLevel ${EXIT_NEWER_INSTALLED}
      Quit
    ${EndIf}
  ${EndIf}
  ${If} $InstalledFolder != ""
    Push $InstalledFolder
    Call WaitForQuorvex
  ${EndIf}
FunctionEnd

; Stops the install with EXIT_FAILED, saying TEXT in a box (when not silent)
; and on the progress page.
!macro Fail TEXT
  SetErrorLevel ${EXIT_FAILED}
  StrCpy $AbortText "${TEXT}"
  Push "exit ${EXIT_FAILED}: $AbortText"
  Call Log
  StrCpy $Logged 1
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  Abort
!macroend

; Makes $INSTDIR if it is not there, and writes and deletes a file in it, as
; the installing user, before anything installed is touched. A folder that
; cannot be written stops the install with nothing changed: what the proof
; made is taken away again.
Function ProveFolder
  Call CheckFolder
  ${If} $R0 != ""
    !insertmacro Fail "Setup cannot install into the folder $\"$INSTDIR$\": $R0 Nothing was changed. Choose another folder."
  ${EndIf}
  StrCpy $MadeParentFolder 0
  ${IfNot} ${FileExists} "$INSTDIR\..\*.*"
    StrCpy $MadeParentFolder 1
  ${EndIf}
  StrCpy $MadeFolder 0
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $MadeFolder 1
  ${EndIf}
  ; Proved ($1 = 1) only when each step succeeds. (Testing the error flag
  ; clears it: a failure after a test is caught only by the next test, so
  ; the steps do not share one.)
  SetDetailsPrint none
  StrCpy $1 0
  ClearErrors
  CreateDirectory "$INSTDIR"
  ${IfNot} ${Errors}
    FileOpen $0 "$INSTDIR\Quorvex-setup-probe.tmp" w
    ${IfNot} ${Errors}
      FileWrite $0 "Quorvex setup"
      ${IfNot} ${Errors}
        StrCpy $1 1
      ${EndIf}
      FileClose $0
      Delete "$INSTDIR\Quorvex-setup-probe.tmp"
      ${If} ${FileExists} "$INSTDIR\Quorvex-setup-probe.tmp"
        StrCpy $1 0
      ${EndIf}
    ${EndIf}
  ${EndIf}
  SetDetailsPrint lastused
  ${If} $1 != 1
    ${If} $MadeFolder == 1
      RMDir "$INSTDIR"
    ${EndIf}
    ${If} $MadeParentFolder == 1
      ${GetParent} "$INSTDIR" $0
      RMDir "$0"
    ${EndIf}
    !insertmacro Fail "Setup cannot write to the folder $INSTDIR. Nothing was changed: choose a folder of your own, such as the one Setup suggests."
  ${EndIf}
FunctionEnd

; Runs the installed Quorvex's own uninstaller in its folder, waits for it,
; and removes what it cannot: itself, its folder and the parent folder its
; install made. Fails (EXIT_FAILED) when it reports a failure.
Function RemoveInstalled
  ; Both forms of the notes: in their own key, and in the entry (earlier
  ; installers kept them there).
  ReadRegDWORD $2 HKCU "${NOTES_KEY}" "CreatedParentFolder"
  ReadRegDWORD $3 HKCU "${UNINSTALL_KEY}" "CreatedParentFolder"
  !insertmacro Say "Uninstalling Quorvex $InstalledVersion"
  ${If} ${FileExists} "$InstalledFolder\uninstall.exe"
    ; It goes on under this installer's mutex, and in a folder of neither
    ; copy (the folder a program runs in cannot be removed while it runs).
    System::Call 'kernel32::SetEnvironmentVariableW(w "${SETUP_CHILD}", w "1")'
    SetOutPath "$TEMP"
    ClearErrors
    ExecWait '"$InstalledFolder\uninstall.exe" /S _?=$InstalledFolder' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
      !insertmacro Fail "Quorvex $InstalledVersion, installed in $InstalledFolder, could not be uninstalled. Uninstall it from Settings > Apps, then run this Setup again."
    ${EndIf}
    Delete "$InstalledFolder\uninstall.exe"
  ${Else}
    ; An entry whose uninstaller is gone: its files and its entries.
    Push $INSTDIR
    StrCpy $INSTDIR $InstalledFolder
    !insertmacro ForEachFile RemoveFile
    Pop $INSTDIR
    DeleteRegKey HKCU "${VERB_KEY}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "${NOTES_KEY}"
    Delete "${PAGE_SHORTCUT}"
  ${EndIf}
  RMDir "$InstalledFolder"
  ${If} $2 == 1
  ${OrIf} $3 == 1
    ${GetParent} "$InstalledFolder" $0
    RMDir "$0"
  ${EndIf}
  StrCpy $RemovedOld 1
  StrCpy $AbortText "Setup was not completed. Quorvex $InstalledVersion was uninstalled from $InstalledFolder: run Setup again to install Quorvex."
FunctionEnd

Section "Quorvex"
  SetDetailsPrint none  ; the lines are this section's own (Say)
  StrCpy $WroteFiles 0
  StrCpy $RemovedOld 0
  ; Again, now that the folder is chosen: Quorvex may have been started since.
  ${If} $InstalledFolder != ""
    Push $InstalledFolder
    Call WaitForQuorvex
  ${EndIf}
  Push $INSTDIR
  Call WaitForQuorvex
  ; A folder given with /D= has not been through the folder page.
  Call ProveFolder

  StrCpy $Repair 0
  StrCpy $Move 0
  ${If} $InstalledVersion != ""
    !insertmacro FullFolder $0 "$InstalledFolder"
    !insertmacro FullFolder $1 "$INSTDIR"
    ${If} $0 != $1
      StrCpy $Move 1
    ${ElseIf} $InstalledVersion == "${VERSION}"
      StrCpy $Repair 1
    ${Else}
      ; Another version in this folder: its uninstaller would take this
      ; run's files, so it goes first.
      Call RemoveInstalled
      ${IfNot} ${FileExists} "$INSTDIR\..\*.*"
        StrCpy $MadeParentFolder 1
      ${EndIf}
    ${EndIf}
  ${EndIf}

  StrCpy $WroteFiles 1
  SetOutPath "$INSTDIR"
  ${GetFileName} "$INSTDIR" $0
  !insertmacro Say "Output folder: $0"
  !insertmacro ForEachFile InstallFile
  ClearErrors
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    !insertmacro Fail "Setup could not write $INSTDIR\uninstall.exe."
  ${EndIf}
  !insertmacro Say "Created uninstaller: uninstall.exe"
!ifdef UNINSTALLER_KIB
  AddSize ${UNINSTALLER_KIB}
!endif
  ; The new copy is complete: now the old one, in its other folder, goes.
  ${If} $Move == 1
    Call RemoveInstalled
  ${EndIf}

  ; Every file is in place: now the keys. Only the first install notes what
  ; it creates; a repair keeps those notes (moving them out of the entry,
  ; where earlier installers kept them).
  ${If} $Repair == 1
    ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "CreatedParentFolder"
    StrCpy $MadeParentFolder $0
    ${If} $0 != 1
      ReadRegDWORD $MadeParentFolder HKCU "${NOTES_KEY}" "CreatedParentFolder"
    ${EndIf}
    !insertmacro MoveNote "CreatedUninstallKey"
    !insertmacro MoveNote "CreatedClassesKey"
    !insertmacro MoveNote "CreatedFileTypeKey"
    !insertmacro MoveNote "CreatedGbxKey"
    !insertmacro MoveNote "CreatedShellKey"
    !insertmacro MoveNote "CreatedParentFolder"
  ${Else}
    ; What is left of an entry that an earlier run left half-written.
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey HKCU "${NOTES_KEY}"
    !insertmacro NoteIfAbsent "${UNINSTALL_PARENT}" "CreatedUninstallKey"
    !insertmacro NoteIfAbsent "${CLASSES_KEY}" "CreatedClassesKey"
    !insertmacro NoteIfAbsent "${FILE_TYPE_KEY}" "CreatedFileTypeKey"
    !insertmacro NoteIfAbsent "${GBX_KEY}" "CreatedGbxKey"
    !insertmacro NoteIfAbsent "${SHELL_KEY}" "CreatedShellKey"
    ${If} $MadeParentFolder == 1
      WriteRegDWORD HKCU "${NOTES_KEY}" "CreatedParentFolder" 1
    ${EndIf}
  ${EndIf}
  ${If} $MadeParentFolder == ""
    StrCpy $MadeParentFolder 0
  ${EndIf}

  ; On map files only, and on up to 100 of them at once (Explorer hides a
  ; command-line verb past 15 selected items unless it is a Player); each
  ; selected map gets a Quorvex of its own through "%1".
  WriteRegStr HKCU "${VERB_KEY}" "" "Extract lightmaps"
  WriteRegStr HKCU "${VERB_KEY}" "AppliesTo" 'System.FileName:"*.Map.Gbx"'
  WriteRegStr HKCU "${VERB_KEY}" "MultiSelectModel" "Player"
  WriteRegStr HKCU "${VERB_KEY}" "Icon" "$INSTDIR\Quorvex.ico"
  WriteRegStr HKCU "${VERB_KEY}\command" "" '"$INSTDIR\Quorvex.exe" "%1"'
  !insertmacro Say "Menu entry of map files: Extract lightmaps"

  ; The page in the user's Start menu, opened by the default browser. (The
  ; uninstaller of a copy in another folder, run above, has taken the
  ; entry that named that copy.)
  CreateShortcut "${PAGE_SHORTCUT}" "$INSTDIR\Quorvex.html" "" "$INSTDIR\Quorvex.ico" 0 SW_SHOWNORMAL "" \
    "Quorvex in your browser: drop maps or a folder of maps, and it names each map and says what each gave."
  !insertmacro Say "Start menu entry: ${PAGE_ENTRY}"

  ; The entry, last of all.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Quorvex.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  ; Settings runs the uninstaller itself, with no console: it copies itself
  ; to %TEMP% and takes the whole folder from there.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  !insertmacro QuietUninstallCommand $0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; What the files in the folder take, in KiB, rounded up.
  StrCpy $4 0
  !insertmacro ForEachFile AddFileSize
  !insertmacro AddFileSize "uninstall.exe"
  IntOp $4 $4 + 1023
  IntOp $4 $4 / 1024
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $4
  !insertmacro Say "Entry in Settings > Apps: Quorvex ${VERSION}"
  StrCpy $DoneTitle "Installation Complete"
  SetDetailsPrint both
SectionEnd

; A file that could not be written, a failure above, and Cancel: no file of
; this run stays, nor a folder it made. A repair leaves the installed copy's
; files, which are this version's too. The folder is left first: the
; installer's current folder cannot be removed.
Function .onInstFailed
  ${If} $Logged != 1
    ; A file that could not be written (the box that says so offers Retry
    ; and Cancel; a silent run cancels).
    Push "exit ${EXIT_FAILED}: a file could not be written into $INSTDIR (a full disk, say, or a folder in its place). $AbortText"
    Call Log
  ${EndIf}
  SetOutPath "$TEMP"
  ${If} $WroteFiles == 1
  ${AndIf} $Repair != 1
    !insertmacro ForEachFile RemoveFile
    Delete "$INSTDIR\uninstall.exe"
    ${GetParent} "$INSTDIR" $0
    RMDir "$INSTDIR"
    ${If} $MadeParentFolder == 1
      RMDir "$0"
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  Call un.OneSetup
  Push $INSTDIR
  Call un.WaitForQuorvex
FunctionEnd

Section "Uninstall"
  SetDetailsPrint none  ; the lines are this section's own (Say)
  Push $INSTDIR
  Call un.WaitForQuorvex
  ; The entries go only if they are this folder's: an uninstaller left in an
  ; old folder never unregisters the install that replaced it. (Compared
  ; while the folder is still there to be spelled in full.)
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  !insertmacro FullFolder $0 "$0"
  !insertmacro FullFolder $1 "$INSTDIR"
  !insertmacro FullFolder $2 "$EXEDIR"

  !insertmacro ForEachFile RemoveFile
  Delete "$INSTDIR\uninstall.exe"  ; fails while it runs here: the command deletes it
  ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    !insertmacro Say "Delete file: uninstall.exe"
  ${EndIf}
  !insertmacro RemoveFolder "$INSTDIR"  ; only when empty: anything the user put there stays

  ${If} $0 == $1
    ReadRegDWORD $0 HKCU "${NOTES_KEY}" "CreatedParentFolder"
    ${If} $0 == 1
      ${GetParent} "$INSTDIR" $0
      !insertmacro RemoveFolder "$0"
    ${EndIf}
    !insertmacro Say "Delete shortcut: ${PAGE_ENTRY}"
    !insertmacro Say "Remove the menu entry $\"Extract lightmaps$\" and the entry in Settings > Apps"
    DeleteRegKey HKCU "${VERB_KEY}"
    Delete "${PAGE_SHORTCUT}"
    !insertmacro RemoveIfNoted "CreatedShellKey" "${SHELL_KEY}"
    !insertmacro RemoveIfNoted "CreatedGbxKey" "${GBX_KEY}"
    !insertmacro RemoveIfNoted "CreatedFileTypeKey" "${FILE_TYPE_KEY}"
    !insertmacro RemoveIfNoted "CreatedClassesKey" "${CLASSES_KEY}"
    ReadRegDWORD $3 HKCU "${NOTES_KEY}" "CreatedUninstallKey"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${If} $3 == 1
      DeleteRegKey /ifempty HKCU "${UNINSTALL_PARENT}"
    ${EndIf}
    DeleteRegKey HKCU "${NOTES_KEY}"
  ${Else}
    !insertmacro Say "Settings > Apps names Quorvex in another folder: its entries stay."
  ${EndIf}

  ; Run from its folder without "_?=", the uninstaller runs as a copy of
  ; itself in a folder of its own under %TEMP%, which cannot delete its own
  ; running file: that folder is marked for removal at the next start of
  ; Windows, by a program without a window.
  ${If} $2 != $1
    WriteRegStr HKCU "${RUN_ONCE_KEY}" "${RUN_ONCE_VALUE}" '"$SYSDIR\rundll32.exe" advpack.dll,DelNodeRunDLL32 "$EXEDIR"'
  ${EndIf}
  SetDetailsPrint both
SectionEnd

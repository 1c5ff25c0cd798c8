; The Windows installer: for the current user only, without elevation.
;
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder with the files to install> \
;            -DASSETS=<folder with quorvex.ico and panel.bmp> -DOUTFILE=<setup.exe> quorvex.nsi
;
; STAGE holds Quorvex.exe, README.txt, LICENSE.txt, THIRD-PARTY-NOTICES.txt
; and Quorvex.ico; ASSETS the installer's own icon and side panel
; (scripts/render-icon). It installs into %LOCALAPPDATA%\Programs\Quorvex,
; adds "Extract lightmaps" to the Explorer menu of *.Map.Gbx files and an
; entry to Apps & features, all under HKCU. The uninstaller takes away
; exactly that: the files, the folder, the keys, and those parent folders and
; keys that the first install created, once they are empty. /S runs either
; silently.

!ifndef VERSION | STAGE | ASSETS | OUTFILE
  !error "define VERSION, STAGE, ASSETS and OUTFILE"
!endif

Target amd64-unicode
RequestExecutionLevel user
ManifestSupportedOS all
ManifestDPIAware true
SetCompressor /SOLID lzma
SetDateSave on  ; installed files carry the release's time, set on the staged files
CRCCheck on

!include "LogicLib.nsh"
!include "MUI2.nsh"

!define PRODUCT "Quorvex"
!define PUBLISHER "The Quorvex developers"
!define UNINSTALL_PARENT "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define UNINSTALL_KEY "${UNINSTALL_PARENT}\Quorvex"
!define CLASSES_KEY "Software\Classes"
!define FILE_TYPE_KEY "${CLASSES_KEY}\SystemFileAssociations"
!define GBX_KEY "${FILE_TYPE_KEY}\.Gbx"
!define SHELL_KEY "${GBX_KEY}\shell"
!define VERB_KEY "${SHELL_KEY}\Quorvex.ExtractLightmaps"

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

; The pages. Each names itself in the window's title: "Quorvex 1.0.0
; Setup: License Agreement" and so on.
!define MUI_ICON "${ASSETS}/quorvex.ico"
!define MUI_UNICON "${ASSETS}/quorvex.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${ASSETS}/panel.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${ASSETS}/panel.bmp"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_UNFINISHPAGE_NOAUTOCLOSE

!define MUI_PAGE_CUSTOMFUNCTION_SHOW TitleWelcome
!define MUI_WELCOMEPAGE_TEXT "Setup will install Quorvex ${VERSION} for you alone, in your own folders, without administrator rights.$\r$\n$\r$\nQuorvex saves the lightmap images stored inside a map file (.Map.Gbx) as image files beside the map. Setup adds Extract lightmaps to the right-click menu of map files in Explorer.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
; The GPL asks for no acceptance: the license is shown, and Next goes on.
!define MUI_PAGE_CUSTOMFUNCTION_SHOW TitleLicense
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "You need not accept this license to use Quorvex: it sets the terms for copying, changing and passing it on. Click Next to continue."
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW TitleNotices
!define MUI_PAGE_HEADER_TEXT "Third-Party Notices"
!define MUI_PAGE_HEADER_SUBTEXT "Quorvex.exe, this setup program and the uninstaller contain software by others."
!define MUI_LICENSEPAGE_TEXT_TOP "Each part is under its own license. These notices are installed as THIRD-PARTY-NOTICES.txt."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM " "
!insertmacro MUI_PAGE_LICENSE "${STAGE}/THIRD-PARTY-NOTICES.txt"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW TitleFolder
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_CUSTOMFUNCTION_SHOW TitleInstalling
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW TitleFinish
!define MUI_FINISHPAGE_TEXT "Quorvex has been installed.$\r$\n$\r$\nTo extract a map's lightmaps, right-click the map (a .Map.Gbx file) in Explorer and choose Extract lightmaps; on Windows 11 it is under Show more options. Select up to 100 maps to extract them all at once.$\r$\n$\r$\nClick Finish to close Setup."
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.TitleConfirm
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.TitleUninstalling
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.TitleFinish
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"
; The progress pages once they are done (the Modern UI leaves them blank).
SubCaption 4 ": Installation Complete"
UninstallSubCaption 2 ": Uninstallation Complete"

!macro Title FUNCTION TEXT
  Function ${FUNCTION}
    SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^Name) Setup: ${TEXT}"
  FunctionEnd
!macroend
!insertmacro Title TitleWelcome "Welcome"
!insertmacro Title TitleLicense "License Agreement"
!insertmacro Title TitleNotices "Third-Party Notices"
!insertmacro Title TitleFolder "Installation Folder"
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

; Every file the install puts in $INSTDIR but the uninstaller, for one
; macro at a time: installing, sizing, removing.
!macro ForEachFile MACRO
  !insertmacro ${MACRO} "Quorvex.exe"
  !insertmacro ${MACRO} "Quorvex.ico"
  !insertmacro ${MACRO} "README.txt"
  !insertmacro ${MACRO} "LICENSE.txt"
  !insertmacro ${MACRO} "THIRD-PARTY-NOTICES.txt"
!macroend
!macro InstallFile NAME
  File "${STAGE}/${NAME}"
!macroend
!macro RemoveFile NAME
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

; Records in the uninstall key that the install is about to create KEY, so
; that the uninstaller removes it, once empty, and no key that was there before.
!macro NoteIfAbsent KEY VALUE
  !insertmacro KeyExists "${KEY}"
  ${If} $0 == 0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "${VALUE}" 1
  ${EndIf}
!macroend

!macro RemoveIfNoted VALUE KEY
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "${VALUE}"
  ${If} $0 == 1
    DeleteRegKey /ifempty HKCU "${KEY}"
  ${EndIf}
!macroend

Section "Quorvex"
  ; Only the first install notes what it creates: an install over an
  ; installed copy finds the keys of the first.
  ReadRegStr $2 HKCU "${UNINSTALL_KEY}" "DisplayName"
  ${If} $2 == ""
    ; The uninstall key's parent is looked at before the key itself exists.
    !insertmacro KeyExists "${UNINSTALL_PARENT}"
    StrCpy $3 $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    ${If} $3 == 0
      WriteRegDWORD HKCU "${UNINSTALL_KEY}" "CreatedUninstallKey" 1
    ${EndIf}
    !insertmacro NoteIfAbsent "${CLASSES_KEY}" "CreatedClassesKey"
    !insertmacro NoteIfAbsent "${FILE_TYPE_KEY}" "CreatedFileTypeKey"
    !insertmacro NoteIfAbsent "${GBX_KEY}" "CreatedGbxKey"
    !insertmacro NoteIfAbsent "${SHELL_KEY}" "CreatedShellKey"
    ${IfNot} ${FileExists} "$INSTDIR\..\*.*"
      WriteRegDWORD HKCU "${UNINSTALL_KEY}" "CreatedParentFolder" 1
    ${EndIf}
  ${EndIf}

  SetOutPath "$INSTDIR"
  !insertmacro ForEachFile InstallFile
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; On map files only, and on up to 100 of them at once (Explorer hides a
  ; command-line verb past 15 selected items unless it is a Player); each
  ; selected map gets a Quorvex of its own through "%1".
  WriteRegStr HKCU "${VERB_KEY}" "" "Extract lightmaps"
  WriteRegStr HKCU "${VERB_KEY}" "AppliesTo" 'System.FileName:"*.Map.Gbx"'
  WriteRegStr HKCU "${VERB_KEY}" "MultiSelectModel" "Player"
  WriteRegStr HKCU "${VERB_KEY}" "Icon" "$INSTDIR\Quorvex.ico"
  WriteRegStr HKCU "${VERB_KEY}\command" "" '"$INSTDIR\Quorvex.exe" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Quorvex.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; What the files in the folder take, in KiB, rounded up.
  StrCpy $4 0
  !insertmacro ForEachFile AddFileSize
  !insertmacro AddFileSize "uninstall.exe"
  IntOp $4 $4 + 1023
  IntOp $4 $4 / 1024
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $4
SectionEnd

Section "Uninstall"
  !insertmacro ForEachFile RemoveFile
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"  ; only when empty: anything the user put there stays
  ReadRegDWORD $0 HKCU "${UNINSTALL_KEY}" "CreatedParentFolder"
  ${If} $0 == 1
    RMDir "$INSTDIR\.."
  ${EndIf}

  DeleteRegKey HKCU "${VERB_KEY}"
  !insertmacro RemoveIfNoted "CreatedShellKey" "${SHELL_KEY}"
  !insertmacro RemoveIfNoted "CreatedGbxKey" "${GBX_KEY}"
  !insertmacro RemoveIfNoted "CreatedFileTypeKey" "${FILE_TYPE_KEY}"
  !insertmacro RemoveIfNoted "CreatedClassesKey" "${CLASSES_KEY}"
  ReadRegDWORD $3 HKCU "${UNINSTALL_KEY}" "CreatedUninstallKey"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} $3 == 1
    DeleteRegKey /ifempty HKCU "${UNINSTALL_PARENT}"
  ${EndIf}
SectionEnd

; The Windows installer: for the current user only, without elevation.
;
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder with the four files> -DOUTFILE=<setup.exe> quorvex.nsi
;
; It installs into %LOCALAPPDATA%\Programs\Quorvex, adds "Extract lightmaps"
; to the Explorer menu of .Gbx files and an entry to Apps & features, all
; under HKCU. The uninstaller takes away exactly that: the files, the folder,
; the keys, and those parent folders and keys that the first install created,
; once they are empty. /S runs either silently.

!ifndef VERSION | STAGE | OUTFILE
  !error "define VERSION, STAGE and OUTFILE"
!endif

Target amd64-unicode
RequestExecutionLevel user
ManifestSupportedOS all
SetCompressor /SOLID lzma
SetDateSave on  ; installed files carry the release's time, set on the staged files
CRCCheck on

!include "LogicLib.nsh"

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

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "GNU General Public License, version 2 or later"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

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
  File "${STAGE}/Quorvex.exe"
  File "${STAGE}/README.txt"
  File "${STAGE}/LICENSE.txt"
  File "${STAGE}/THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "${VERB_KEY}" "" "Extract lightmaps"
  WriteRegStr HKCU "${VERB_KEY}\command" "" '"$INSTDIR\Quorvex.exe" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" 100
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\Quorvex.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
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

; Windows installer: the licence first, then the plug-in into the host family's
; common plug-ins folder, the command-line host, its README, licence and icon
; into our own folder, an uninstaller registered in Add/Remove Programs. Built
; by packaging/glimmerflight.cmake, which passes the product's name, version,
; publisher and copyright line and the file paths.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"
!define PLUGIN_DIR "$PROGRAMFILES64\Adobe\Common\Plug-ins\7.0\MediaCore\Vantorel"

Name "${PRODUCT_NAME} ${PRODUCT_VERSION}"
OutFile "${OUTPUT_FILE}"
InstallDir "$PROGRAMFILES64\Vantorel\${PRODUCT_NAME}"
; A fixed place: the program finds the plug-in from its own folder.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON_FILE}"
UninstallIcon "${ICON_FILE}"
LicenseData "${LICENSE_FILE}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${PRODUCT_VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PRODUCT_PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} ${PRODUCT_VERSION} Setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PRODUCT_COPYRIGHT}"

; The licence is shown, and must be accepted, before anything is installed.
Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Install"
  ; Files of an older version are overwritten in place.
  SetOverwrite on
  SetOutPath "${PLUGIN_DIR}"
  File "/oname=Glimmerflight.aex" "${MODULE_FILE}"
  SetOutPath "$INSTDIR"
  File "/oname=glimmerflight.exe" "${PROGRAM_FILE}"
  File "/oname=README.md" "${README_FILE}"
  File "/oname=LICENSE.txt" "${LICENSE_FILE}"
  File "/oname=glimmerflight.ico" "${ICON_FILE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT_PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\glimmerflight.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; Add/Remove Programs shows the size in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  ${GetSize} "${PLUGIN_DIR}" "/M=Glimmerflight.aex /S=0K" $3 $1 $2
  IntOp $0 $0 + $3
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; Exactly the installed files; a folder goes only when nothing else is left in it.
  Delete "${PLUGIN_DIR}\Glimmerflight.aex"
  RMDir "${PLUGIN_DIR}"
  Delete "$INSTDIR\glimmerflight.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\glimmerflight.ico"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$PROGRAMFILES64\Vantorel"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

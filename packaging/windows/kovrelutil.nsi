; KovrelUtil's installer for a Windows till: the program folder, a Start-menu entry, a Startup
; entry that starts the relay unattended, and an uninstaller. makensis is run by the Windows
; build (CMakeLists.txt beside this file) with:
;   VERSION         the program's version
;   STAGE           the folder `cmake --install` filled: every file the installer puts
;   UNINSTALL_LIST  a file of the uninstaller's lines that remove exactly those files
;   OUTFILE         the installer to write
; The register maker's driver (vexa.dll) is the administrator's: the installer names its folder
; and the uninstaller leaves it there, and leaves the users' settings (their registry) alone.

Unicode true
; x86_64 like the program: its own code runs where the program runs.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT "KovrelUtil"
!define PUBLISHER "Компания МИРТА"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!define MUI_FINISHPAGE_TITLE "Программа ${PRODUCT} установлена"
!define MUI_FINISHPAGE_TEXT "Положите драйвер ККТ от её производителя (vexa.dll) в папку программы:$\r$\n$\r$\n$INSTDIR$\r$\n$\r$\nБез него программа при запуске сообщит, что не может загрузить библиотеку. Ретрансляция запускается сама при входе в Windows (папка «Автозагрузка»)."
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; A running copy holds its files: it is asked to stop its relay as Stop does and to end (and
; waited for), so that its traffic file is written out and nothing is cut off. A copy of another
; account cannot be asked: the administrator is told and may close it and try again.
!macro StopRunningCopy un
Function ${un}StopRunningCopy
    ${If} ${FileExists} "$INSTDIR\${PRODUCT}.exe"
        DetailPrint "Остановка запущенной программы ${PRODUCT} (--quit)"
        ExecWait '"$INSTDIR\${PRODUCT}.exe" --quit' $0
    ${EndIf}
    ; The relay's own process ends a moment after the window's: up to 10 s.
    StrCpy $2 0
    ${Do}
        Call ${un}ProgramFilesFree
        ${If} $1 == "free"
            ${Break}
        ${EndIf}
        IntOp $2 $2 + 1
        ${If} $2 < 20
            Sleep 500
            ${Continue}
        ${EndIf}
        DetailPrint "Программа ${PRODUCT} всё ещё запущена (под другой учётной записью?)"
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Программа ${PRODUCT} всё ещё запущена, возможно под другой учётной записью. Закройте её и нажмите «Повтор»." /SD IDCANCEL IDRETRY +2
        Abort "Программа ${PRODUCT} запущена: её файлы заняты"
        StrCpy $2 0
    ${Loop}
FunctionEnd

; $1 = "free" when neither program file is in use: a program that runs cannot be opened for
; writing.
Function ${un}ProgramFilesFree
    StrCpy $1 "free"
    ${ForEach} $3 0 1 + 1
        ${If} $3 == 0
            StrCpy $4 "$INSTDIR\${PRODUCT}.exe"
        ${Else}
            StrCpy $4 "$INSTDIR\KovrelRelayHost.exe"
        ${EndIf}
        ${If} ${FileExists} $4
            ClearErrors
            FileOpen $5 $4 a
            ${If} ${Errors}
                StrCpy $1 "busy"
            ${Else}
                FileClose $5
            ${EndIf}
        ${EndIf}
    ${Next}
FunctionEnd
!macroend
!insertmacro StopRunningCopy ""
!insertmacro StopRunningCopy "un."

Section "${PRODUCT}"
    SetShellVarContext all
    Call StopRunningCopy
    SetOutPath "$INSTDIR"
    File /r "${STAGE}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe"
    CreateShortcut "$SMSTARTUP\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe" "--start --minimized"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PRODUCT}.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    ${IfNot} ${FileExists} "$INSTDIR\vexa.dll"
        DetailPrint "Драйвер ККТ vexa.dll от производителя положите в папку $INSTDIR"
    ${EndIf}
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Call un.StopRunningCopy
    !include "${UNINSTALL_LIST}"
    Delete "$INSTDIR\uninstall.exe"
    ; Kept while anything the installer did not put is in it: the maker's driver, say.
    RMDir "$INSTDIR"
    ${If} ${FileExists} "$INSTDIR\*.*"
        DetailPrint "Папка $INSTDIR оставлена: в ней файлы, которые программа не ставила (драйвер ККТ)"
    ${EndIf}
    Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
    RMDir "$SMPROGRAMS\${PRODUCT}"
    Delete "$SMSTARTUP\${PRODUCT}.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

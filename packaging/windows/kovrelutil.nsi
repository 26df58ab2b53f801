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

; An installation in another folder is removed by its own uninstaller first (its copy stopped,
; its files, entries and uninstall entry gone; the maker's driver and the settings kept), so
; that one installation stays, with its entries; if it cannot be removed, nothing is installed.
Function RemoveOtherInstallation
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == ""
    ${OrIf} $0 == $INSTDIR
    ${OrIfNot} ${FileExists} "$0\uninstall.exe"
        Return
    ${EndIf}
    DetailPrint "Удаление прежней установки из папки $0"
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    ${If} $1 != 0
        MessageBox MB_OK|MB_ICONSTOP "Прежняя установка программы ${PRODUCT} в папке $0 не удалена (программа там запущена?). Установка прервана." /SD IDOK
        Abort "Прежняя установка в папке $0 не удалена"
    ${EndIf}
    ; Its own file, which it could not remove while it ran.
    Delete "$0\uninstall.exe"
    RMDir "$0"
    ${If} ${FileExists} "$0\vexa.dll"
        DetailPrint "Драйвер ККТ vexa.dll остался в папке $0: перенесите его в $INSTDIR"
    ${EndIf}
FunctionEnd

Section "${PRODUCT}"
    SetShellVarContext all
    Call RemoveOtherInstallation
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
    ; Run in place (_?=), the silent uninstaller is waited for and its exit status says whether
    ; it removed the program (2: it gave up, having changed nothing); without, it hands over to
    ; a copy of itself and returns at once with 0 whatever becomes of it.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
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
    ; Run in place (the silent command), the uninstaller cannot remove its own file while it
    ; runs, nor move it away: it goes at the next restart, and the folder with it when empty.
    ${If} $EXEPATH == "$INSTDIR\uninstall.exe"
        Delete /REBOOTOK "$INSTDIR\uninstall.exe"
        RMDir /REBOOTOK "$INSTDIR"
    ${Else}
        Delete "$INSTDIR\uninstall.exe"
    ${EndIf}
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

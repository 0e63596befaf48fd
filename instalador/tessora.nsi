; The Tessora setup: installs or updates tessora.exe in %ProgramFiles%\Tessora, registers the
; service, the tray's start-up value and the Uninstall entry, and starts what it installed.
; Built by CMake (instalador/CMakeLists.txt), which passes:
;   VERSAO    the project's version (x.y.z)
;   EMPRESA   the company and DIREITOS the copyright of the version resource
;   EXE       tessora.exe to install
;   AUXILIAR  the setup's helper (auxiliar_windows.cpp), run from the setup's temporary folder
;   ICONE     the program's icon
;   SAIDA     the setup file to write
; There is no uninstaller here: removing the program is the agent's own panel page, which asks
; for the PIN (the Uninstall entry opens it).

Unicode true
; A 64-bit setup: the product is 64-bit only, and the 32-bit stub does not run under a Wine
; without its 32-bit half.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestSupportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}
ManifestDPIAware true
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"

Name "Tessora"
Caption "Instalação do Tessora ${VERSAO}"
OutFile "${SAIDA}"
BrandingText "Tessora ${VERSAO}"
ShowInstDetails show

; The version resource, in Brazilian Portuguese (1046) and language-neutral (0), with the same
; texts as the programs' own (assets/versao.rc).
VIProductVersion "${VERSAO}.0"
VIFileVersion "${VERSAO}.0"
!macro TextosVersao LANG
  VIAddVersionKey /LANG=${LANG} "ProductName" "Tessora"
  VIAddVersionKey /LANG=${LANG} "ProductVersion" "${VERSAO}"
  VIAddVersionKey /LANG=${LANG} "FileVersion" "${VERSAO}"
  VIAddVersionKey /LANG=${LANG} "FileDescription" "Instalação do Tessora"
  VIAddVersionKey /LANG=${LANG} "CompanyName" "${EMPRESA}"
  VIAddVersionKey /LANG=${LANG} "LegalCopyright" "${DIREITOS}"
!macroend
!insertmacro TextosVersao 1046
!insertmacro TextosVersao 0

!define MUI_ICON "${ICONE}"
!define MUI_ABORTWARNING
!define MUI_CUSTOMFUNCTION_ABORT aoCancelar
!define MUI_WELCOMEPAGE_TITLE "Bem-vindo à instalação do Tessora"
!define MUI_WELCOMEPAGE_TEXT "O Tessora mantém o conteúdo adulto bloqueado neste computador e avisa \
o seu cônjuge se a proteção parar.$\r$\n$\r$\nAo terminar, o painel abre no navegador para você \
vincular este computador à sua conta.$\r$\n$\r$\nClique em Instalar para continuar."
!define MUI_FINISHPAGE_TITLE "Tessora instalado"
!define MUI_FINISHPAGE_TEXT "A proteção está ativa. Se este computador ainda não está vinculado à \
sua conta, vincule-o no painel: http://127.0.0.1:48653"

!define MUI_PAGE_CUSTOMFUNCTION_SHOW boasVindas
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "PortugueseBR"

Var atualizacao
Var trocado
Var restaurado

; Runs one command of the helper, hidden, with its output in the details; on failure shows the
; message (also written in silent mode, to the details only) and stops the setup.
!macro Auxiliar ARGS
  nsExec::ExecToStack '"$PLUGINSDIR\auxiliar.exe" ${ARGS}'
  Pop $0
  Pop $1
  ${If} $1 != ""
    DetailPrint "$1"
  ${EndIf}
  ${If} $0 != 0
    Call falhou
  ${EndIf}
!macroend

Function boasVindas
  ; The welcome page's Next button installs at once: there is nothing to choose.
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:Instalar"
FunctionEnd

Function .onInit
  ; The folder is fixed: the agent finds itself, and removes itself, at %ProgramFiles%\Tessora.
  StrCpy $INSTDIR "$PROGRAMFILES64\Tessora"
  SetShellVarContext all
FunctionEnd

; An update that stopped the service leaves the computer protected as it found it: the old
; executable back in its place if the new one had taken it, the service started, the tray of this
; session started again (the update ended it). Runs once, from whichever way out came first.
Function restaurarAnterior
  ${If} $atualizacao == 1
  ${AndIf} $restaurado != 1
    StrCpy $restaurado 1
    ${If} $trocado == 1
      nsExec::ExecToStack '"$PLUGINSDIR\auxiliar.exe" "reverter" "$INSTDIR\tessora.exe"'
      Pop $2
      Pop $3
      DetailPrint "$3"
    ${EndIf}
    Delete "$INSTDIR\tessora.exe.novo"
    nsExec::ExecToStack '"$PLUGINSDIR\auxiliar.exe" iniciar'
    Pop $2
    Pop $3
    DetailPrint "$3"
    nsExec::Exec '"$PLUGINSDIR\auxiliar.exe" "na-sessao" "$INSTDIR\tessora.exe" "bandeja"'
    Pop $2
  ${EndIf}
FunctionEnd

; $1 holds the helper's message.
Function falhou
  Call restaurarAnterior
  ${If} $atualizacao == 1
    StrCpy $1 "$1$\r$\n$\r$\nA versão anterior do Tessora continua instalada e protegendo este computador."
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP "A instalação do Tessora falhou:$\r$\n$1" /SD IDOK
  SetErrorLevel 2
  Quit
FunctionEnd

; The setup ended by a failure that NSIS handled itself (a file it could not write, answered with
; Abort) or by Cancel: the same way back as any other failure.
Function .onInstFailed
  Call restaurarAnterior
  SetErrorLevel 2
FunctionEnd

Function aoCancelar
  Call restaurarAnterior
FunctionEnd

Section "Tessora"
  SetRegView 64
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=auxiliar.exe" "${AUXILIAR}"

  StrCpy $atualizacao 0
  StrCpy $trocado 0
  ${If} ${FileExists} "$INSTDIR\tessora.exe"
    StrCpy $atualizacao 1
    DetailPrint "Atualizando o Tessora instalado em $INSTDIR"
    ; The update marker goes into the service's data folder before the stop, so that the stop
    ; tells the online service "atualizando" and not "parado".
    !insertmacro Auxiliar "parar-para-atualizar"
    !insertmacro Auxiliar '"encerrar" "$INSTDIR\tessora.exe"'
  ${EndIf}

  ; Written beside the old file, which is then kept aside (tessora.exe.antigo) until the new
  ; version runs and answers DNS; otherwise it is put back.
  CreateDirectory "$INSTDIR"
  SetOutPath "$INSTDIR"
  ; "try": a file that cannot be written is skipped with the error flag set, instead of NSIS's
  ; own Abort/Retry/Ignore question, whose Abort would end the setup outside the way back below.
  SetOverwrite try
  ClearErrors
  File "/oname=tessora.exe.novo" "${EXE}"
  ${If} ${Errors}
    StrCpy $1 "não consegui gravar $INSTDIR\tessora.exe.novo"
    Call falhou
  ${EndIf}
  !insertmacro Auxiliar '"trocar" "$INSTDIR\tessora.exe.novo" "$INSTDIR\tessora.exe"'
  StrCpy $trocado 1

  !insertmacro Auxiliar '"instalar" "$INSTDIR\tessora.exe"'
  !insertmacro Auxiliar "iniciar"
  ${If} $atualizacao == 1
    !insertmacro Auxiliar "responde-dns"
    !insertmacro Auxiliar '"confirmar" "$INSTDIR\tessora.exe"'
    StrCpy $atualizacao 2
  ${EndIf}
  ; The tray, and on a first installation the panel, as the logged-on user and not as the
  ; elevated setup. A silent setup opens no browser: whoever runs it (a management tool, a
  ; script) is not the person who would read the page.
  !insertmacro Auxiliar '"na-sessao" "$INSTDIR\tessora.exe" "bandeja"'
  ${If} $atualizacao == 0
  ${AndIfNot} ${Silent}
    !insertmacro Auxiliar '"na-sessao" "$INSTDIR\tessora.exe"'
  ${EndIf}
  SetOutPath "$TEMP"
SectionEnd

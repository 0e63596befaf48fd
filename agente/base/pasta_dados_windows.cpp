// The Win32 side of the data folder's lock-down: descriptors from SDDL, set through a handle that
// was opened on the path itself (never through a reparse point) with the restore and
// take-ownership privileges, so that a folder or file that a user made, owns and denies to
// everyone else still comes back to the Administrators.
#include <mutex>

#include "pasta_dados.h"
#include "pastas.h"
#include "sistema.h"
#include "win32.h"
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

namespace tessora {

namespace {

using win32::erroWin32;
using win32::estreito;
using win32::Handle;
using win32::largo;

// The service (SYSTEM) and the setup (an elevated administrator) hold both privileges, disabled
// until asked for: restore opens a file for its owner and access list whatever that list says,
// take-ownership lets the owner be changed. Asked for once; a failure leaves the calls below to
// fail on their own where they need them.
void habilitarPrivilegios() {
  static std::once_flag uma;
  std::call_once(uma, [] {
    HANDLE t = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &t)) return;
    const Handle token(t);
    for (const wchar_t* nome : {L"SeRestorePrivilege", L"SeTakeOwnershipPrivilege"}) {
      TOKEN_PRIVILEGES p{};
      p.PrivilegeCount = 1;
      p.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
      if (!LookupPrivilegeValueW(nullptr, nome, &p.Privileges[0].Luid)) continue;
      AdjustTokenPrivileges(token.get(), FALSE, &p, 0, nullptr, nullptr);
    }
  });
}

// A security descriptor made from SDDL, freed with it.
class Descritor {
 public:
  static Resultado<Descritor> de(std::string_view sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(largo(sddl).c_str(), SDDL_REVISION_1,
                                                              &sd, nullptr)) {
      return erroWin32("SDDL", GetLastError());
    }
    return Descritor(sd);
  }
  PSECURITY_DESCRIPTOR get() const { return sd_.get(); }

 private:
  explicit Descritor(PSECURITY_DESCRIPTOR sd) : sd_(sd) {}
  win32::MemoriaLocal<void> sd_;
};

TipoItem tipoDe(DWORD atributos) {
  if (atributos & FILE_ATTRIBUTE_REPARSE_POINT) return TipoItem::ponto;
  if (atributos & FILE_ATTRIBUTE_DIRECTORY) return TipoItem::pasta;
  return TipoItem::arquivo;
}

class PastasWindows final : public SistemaPastas {
 public:
  TipoItem tipo(const std::string& caminho) override {
    const DWORD a = GetFileAttributesW(largo(caminho).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return TipoItem::ausente;
    return tipoDe(a);
  }

  Resultado<std::vector<ItemPasta>> listar(const std::string& pasta) override {
    WIN32_FIND_DATAW d{};
    HANDLE h = FindFirstFileExW(largo(juntarCaminho(pasta, "*")).c_str(), FindExInfoBasic, &d,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return erroWin32("list " + pasta, GetLastError());
    std::vector<ItemPasta> itens;
    do {
      const std::wstring_view nome(d.cFileName);
      if (nome == L"." || nome == L"..") continue;
      itens.push_back({estreito(nome), tipoDe(d.dwFileAttributes)});
    } while (FindNextFileW(h, &d));
    FindClose(h);
    return itens;
  }

  Erro criarPasta(const std::string& pasta, std::string_view sddl) override {
    auto sd = Descritor::de(sddl);
    if (!sd.ok()) return sd.erro();
    const size_t barra = pasta.find_last_of("\\/");
    if (barra != std::string::npos && barra > 2) std::ignore = criarPastas(pasta.substr(0, barra));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd->get(), FALSE};
    if (!CreateDirectoryW(largo(pasta).c_str(), &sa))
      return erroWin32("mkdir " + pasta, GetLastError());
    return Erro();
  }

  Erro definirDescritor(const std::string& caminho, std::string_view sddl) override {
    habilitarPrivilegios();
    auto sd = Descritor::de(sddl);
    if (!sd.ok()) return sd.erro();
    PSID dono = nullptr;
    BOOL padraoDono = FALSE;
    PACL dacl = nullptr;
    BOOL temDacl = FALSE;
    BOOL padraoDacl = FALSE;
    if (!GetSecurityDescriptorOwner(sd->get(), &dono, &padraoDono) ||
        !GetSecurityDescriptorDacl(sd->get(), &temDacl, &dacl, &padraoDacl)) {
      return erroWin32("SDDL", GetLastError());
    }
    // The path itself, never what a reparse point there leads to; backup semantics open a folder
    // and, with the restore privilege, grant the two rights whatever the present list says.
    Handle h(CreateFileW(largo(caminho).c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    if (!h.valido()) return erroWin32("open " + caminho, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) {
      return erroWin32("stat " + caminho, GetLastError());
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      return Erro(caminho + ": ponto de reanálise recusado");
    }
    const DWORD r = SetSecurityInfo(h.get(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                        PROTECTED_DACL_SECURITY_INFORMATION,
                                    dono, nullptr, dacl, nullptr);
    if (r != ERROR_SUCCESS) return erroWin32("SetSecurityInfo " + caminho, r);
    return Erro();
  }

  Erro mover(const std::string& de, const std::string& para) override {
    if (!MoveFileExW(largo(de).c_str(), largo(para).c_str(), 0)) {
      return erroWin32("rename " + de, GetLastError());
    }
    return Erro();
  }

  Erro apagar(const std::string& caminho) override {
    const std::wstring w = largo(caminho);
    const DWORD a = GetFileAttributesW(w.c_str());
    // A junction or a folder symbolic link is removed as a folder: the link goes, its target
    // stays as it was.
    const bool pasta = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
    if (!(pasta ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str()))) {
      return erroWin32("remove " + caminho, GetLastError());
    }
    return Erro();
  }
};

}  // namespace

SistemaPastas& sistemaPastas() {
  static PastasWindows sistema;
  return sistema;
}

}  // namespace tessora

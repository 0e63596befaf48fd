// Adds a certificate (PEM or DER file) to the local machine's Root store, so that the agent
// under Wine trusts the local stand-in's test CA. Usage: instalar-ca.exe <file>
#include <cstdio>
#include <memory>
#include <vector>

#include "sistema.h"
#include "win32.h"
// After windows.h, which it needs.
#include <wincrypt.h>

namespace {

struct FecharRepositorio {
  void operator()(HCERTSTORE h) const { CertCloseStore(h, 0); }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: instalar-ca.exe <certificate.pem|.der>\n", stderr);
    return 2;
  }
  const tessora::Resultado<std::string> lido =
      tessora::lerArquivo(tessora::win32::estreito(argv[1]));
  if (!lido.ok()) {
    std::fprintf(stderr, "cannot read the certificate: %s\n", lido.erro().texto().c_str());
    return 1;
  }
  const std::string& arquivo = lido.valor();
  const auto lidos = static_cast<DWORD>(arquivo.size());

  // PEM is decoded; anything that is not PEM is taken as DER.
  std::vector<BYTE> der;
  DWORD tamanho = 0;
  const char* texto = arquivo.data();
  if (CryptStringToBinaryA(texto, lidos, CRYPT_STRING_BASE64HEADER, nullptr, &tamanho, nullptr,
                           nullptr)) {
    der.resize(tamanho);
    CryptStringToBinaryA(texto, lidos, CRYPT_STRING_BASE64HEADER, der.data(), &tamanho, nullptr,
                         nullptr);
    der.resize(tamanho);
  } else {
    der.assign(arquivo.begin(), arquivo.end());
  }

  const std::unique_ptr<void, FecharRepositorio> raiz(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT"));
  if (!raiz) {
    std::fprintf(stderr, "cannot open the Root store: error %lu\n", GetLastError());
    return 1;
  }
  const BOOL ok = CertAddEncodedCertificateToStore(raiz.get(), X509_ASN_ENCODING, der.data(),
                                                   static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD erro = GetLastError();
  if (!ok) {
    std::fprintf(stderr, "cannot add the certificate: error %lu\n", erro);
    return 1;
  }
  return 0;
}

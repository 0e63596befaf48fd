// Adds a certificate (PEM or DER file) to the local machine's Root store, so that the agent
// under Wine trusts the local stand-in's test CA. Usage: instalar-ca.exe <file>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: instalar-ca.exe <certificate.pem|.der>\n", stderr);
    return 2;
  }
  HANDLE h = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open the certificate: error %lu\n", GetLastError());
    return 1;
  }
  std::vector<BYTE> arquivo(1 << 20);
  DWORD lidos = 0;
  BOOL leu = ReadFile(h, arquivo.data(), static_cast<DWORD>(arquivo.size()), &lidos, nullptr);
  CloseHandle(h);
  if (!leu) {
    std::fprintf(stderr, "cannot read the certificate: error %lu\n", GetLastError());
    return 1;
  }
  arquivo.resize(lidos);

  // PEM is decoded; anything that is not PEM is taken as DER.
  std::vector<BYTE> der;
  DWORD tamanho = 0;
  const char* texto = reinterpret_cast<const char*>(arquivo.data());
  if (CryptStringToBinaryA(texto, lidos, CRYPT_STRING_BASE64HEADER, nullptr, &tamanho, nullptr,
                           nullptr)) {
    der.resize(tamanho);
    CryptStringToBinaryA(texto, lidos, CRYPT_STRING_BASE64HEADER, der.data(), &tamanho, nullptr,
                         nullptr);
    der.resize(tamanho);
  } else {
    der = arquivo;
  }

  HCERTSTORE raiz =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  if (raiz == nullptr) {
    std::fprintf(stderr, "cannot open the Root store: error %lu\n", GetLastError());
    return 1;
  }
  BOOL ok = CertAddEncodedCertificateToStore(raiz, X509_ASN_ENCODING, der.data(),
                                             static_cast<DWORD>(der.size()),
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  DWORD erro = GetLastError();
  CertCloseStore(raiz, 0);
  if (!ok) {
    std::fprintf(stderr, "cannot add the certificate: error %lu\n", erro);
    return 1;
  }
  return 0;
}

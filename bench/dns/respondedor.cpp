// The bare responder: the least a DNS server on loopback can do per query, as the ceiling the
// proxy's cache hits are compared with. One thread, one poll loop; every query that has a question
// gets NOERROR with one A record (192.0.2.1, TTL 300), built in place.
//
//   respondedor ADDRESS PORT      (IPv4; UDP and TCP on the same port)
//
// Over UDP it is one recvfrom and one sendto per query, as the proxy does for a hit. Over TCP each
// read takes what has arrived, and each answer goes out in one write with its length prefix.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t cabecalho = 12;

// Writes the answer to the query q (n bytes) into r; returns its length, or 0 for no answer.
size_t responder(const uint8_t* q, size_t n, uint8_t* r, size_t cabe) {
  if (n < cabecalho || (q[4] == 0 && q[5] == 0)) return 0;
  size_t pos = cabecalho;
  while (pos < n && q[pos] != 0) {
    if (q[pos] >= 64) return 0;
    pos += size_t{q[pos]} + 1;
  }
  const size_t fimPergunta = pos + 1 + 4;
  // The question, then a 16-byte A record whose owner points at it.
  if (fimPergunta > n || fimPergunta + 16 > cabe) return 0;
  std::memcpy(r, q, fimPergunta);
  r[2] = static_cast<uint8_t>(0x80 | (q[2] & 0x79));  // QR; opcode and RD kept
  r[3] = 0x80;                                        // RA, NOERROR
  r[4] = 0;                                           // QDCOUNT 1
  r[5] = 1;
  r[6] = 0;  // ANCOUNT 1
  r[7] = 1;
  std::memset(r + 8, 0, 4);  // NSCOUNT, ARCOUNT 0: an OPT record of the query is not echoed
  const uint8_t registro[16] = {
      0xC0, 0x0C,              // owner: pointer to the question's name
      0x00, 0x01, 0x00, 0x01,  // TYPE A, CLASS IN
      0x00, 0x00, 0x01, 0x2C,  // TTL 300
      0x00, 0x04,              // RDLENGTH 4
      192,  0,    2,    1,     // 192.0.2.1
  };
  std::memcpy(r + fimPergunta, registro, sizeof registro);
  return fimPergunta + sizeof registro;
}

struct Conexao {
  int fd = -1;
  std::vector<uint8_t> entrada;
};

[[noreturn]] void falhar(const char* oQue) {
  std::perror(oQue);
  std::exit(1);
}

void servirConexao(Conexao& c, std::vector<uint8_t>& saida) {
  std::array<uint8_t, 65536> buf;
  const ssize_t lidos = read(c.fd, buf.data(), buf.size());
  if (lidos <= 0) {
    close(c.fd);
    c.fd = -1;
    return;
  }
  c.entrada.insert(c.entrada.end(), buf.data(), buf.data() + lidos);
  size_t ini = 0;
  saida.clear();
  while (c.entrada.size() - ini >= 2) {
    const size_t l = size_t{c.entrada[ini]} << 8 | c.entrada[ini + 1];
    if (c.entrada.size() - ini < 2 + l) break;
    std::array<uint8_t, 65535> r;
    const size_t m = responder(c.entrada.data() + ini + 2, l, r.data(), r.size());
    ini += 2 + l;
    if (m == 0) continue;
    saida.push_back(static_cast<uint8_t>(m >> 8));
    saida.push_back(static_cast<uint8_t>(m & 0xFF));
    saida.insert(saida.end(), r.data(), r.data() + m);
  }
  c.entrada.erase(c.entrada.begin(), c.entrada.begin() + static_cast<std::ptrdiff_t>(ini));
  // Blocking write: the client reads its answers as it sends, so this does not stall for long.
  size_t feito = 0;
  while (feito < saida.size()) {
    const ssize_t w = write(c.fd, saida.data() + feito, saida.size() - feito);
    if (w <= 0) {
      close(c.fd);
      c.fd = -1;
      return;
    }
    feito += static_cast<size_t>(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: respondedor ENDERECO PORTA\n");
    return 2;
  }
  sockaddr_in eu{};
  eu.sin_family = AF_INET;
  eu.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (inet_pton(AF_INET, argv[1], &eu.sin_addr) != 1) {
    std::fprintf(stderr, "endereço IPv4 inválido: %s\n", argv[1]);
    return 2;
  }
  const int udp = socket(AF_INET, SOCK_DGRAM, 0);
  if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&eu), sizeof eu) != 0) falhar("udp");
  // The receive buffer the proxy asks for, so that both meet a burst alike.
  const int buffer = 1 << 20;
  setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  const int ouvinte = socket(AF_INET, SOCK_STREAM, 0);
  const int um = 1;
  setsockopt(ouvinte, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  if (ouvinte < 0 || bind(ouvinte, reinterpret_cast<sockaddr*>(&eu), sizeof eu) != 0 ||
      listen(ouvinte, 128) != 0) {
    falhar("tcp");
  }
  std::printf("respondedor em %s:%s\n", argv[1], argv[2]);
  std::fflush(stdout);

  std::vector<Conexao> conexoes;
  std::vector<pollfd> fds;
  std::vector<uint8_t> saida;
  std::array<uint8_t, 4096> q;
  std::array<uint8_t, 4096 + 16> r;
  for (;;) {
    fds.clear();
    fds.push_back({udp, POLLIN, 0});
    fds.push_back({ouvinte, POLLIN, 0});
    for (const Conexao& c : conexoes)
      fds.push_back({c.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      falhar("poll");
    }
    if (fds[0].revents & POLLIN) {
      // Drain what has queued up, so that a busy socket costs no poll per query.
      for (;;) {
        sockaddr_in de{};
        socklen_t tam = sizeof de;
        const ssize_t n =
            recvfrom(udp, q.data(), q.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&de), &tam);
        if (n < 0) break;
        const size_t m = responder(q.data(), static_cast<size_t>(n), r.data(), r.size());
        if (m > 0) sendto(udp, r.data(), m, 0, reinterpret_cast<sockaddr*>(&de), tam);
      }
    }
    if (fds[1].revents & POLLIN) {
      const int fd = accept(ouvinte, nullptr, nullptr);
      if (fd >= 0) {
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
        conexoes.push_back({fd, {}});
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) servirConexao(conexoes[i - 2], saida);
    }
    std::erase_if(conexoes, [](const Conexao& c) { return c.fd < 0; });
  }
}
